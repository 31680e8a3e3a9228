#pragma once
// Commands that show where configuration lives and hand folders to the desktop.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_config_commands(app::CommandTable& table);
} // namespace quvix::commands
