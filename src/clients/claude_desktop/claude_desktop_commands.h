#pragma once
// Claude Desktop's page: how its configuration library stands, and taking in the providers
// Claude Code's own provider list offers it.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::claude_desktop {
void register_claude_desktop_commands(app::CommandTable& table);

} // namespace quvix::clients::claude_desktop
