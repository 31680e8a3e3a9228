#pragma once
// Commands of the client command-line tools on the Apps page.

namespace quvix {
class CommandTable;

// get_tool_versions: installed and newest version of each requested tool.
void register_tool_commands(CommandTable& table);

} // namespace quvix
