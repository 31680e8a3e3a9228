#pragma once
// Commands of the client command-line tools on the Apps page.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
// get_tool_versions: installed and newest version of each requested tool.
void register_tool_commands(app::CommandTable& table);

} // namespace quvix::commands
