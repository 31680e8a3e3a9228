#pragma once
// Commands that show where configuration lives and hand folders to the desktop.

namespace quvix {
class CommandTable;
void register_config_commands(CommandTable& table);
} // namespace quvix
