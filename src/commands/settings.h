#pragma once
// The settings page's commands: reading the settings without their secrets and saving the
// edited record.

namespace quvix {
class CommandTable;
void register_settings_commands(CommandTable& table);
} // namespace quvix
