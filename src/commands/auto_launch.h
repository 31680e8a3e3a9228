#pragma once
// Commands of launch at log-in.

namespace quvix {
class CommandTable;
void register_auto_launch_commands(CommandTable& table);
} // namespace quvix
