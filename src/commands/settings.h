#pragma once
// The settings page's commands: reading the settings without their secrets and saving the
// edited record.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_settings_commands(app::CommandTable& table);
} // namespace quvix::commands
