#pragma once
// The page's request to restart the application.

namespace quvix {
class CommandTable;
void register_restart_commands(CommandTable& table);
} // namespace quvix
