#pragma once
// The page's direct view of Claude Code's `.claude.json`: its text, its status, one entry of
// `mcpServers` set or removed as given, and whether a server's command can be found. These
// work outside the application's own MCP list.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::claude {
void register_claude_mcp_commands(app::CommandTable& table);

} // namespace quvix::clients::claude
