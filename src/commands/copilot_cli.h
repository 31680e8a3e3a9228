#pragma once
// The GitHub Copilot CLI's own signed-in account as the web interface asks for it.

namespace quvix {

class CommandTable;

void register_copilot_cli_commands(CommandTable& table);

} // namespace quvix
