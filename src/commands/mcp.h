#pragma once

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
// MCP servers: the list, save, switch per client, delete, re-sync, import, one client's view
// (`get_mcp_servers`, `upsert_mcp_server`, `upsert_mcp_server_in_config`, `set_mcp_enabled`,
// `toggle_mcp_app`, `delete_mcp_server`, `delete_mcp_server_in_config`, `get_mcp_config`,
// `import_mcp_from_apps`, `resync_mcp_to_apps`) and the connectivity checks
// (`start_mcp_connectivity_checks`, `cancel_mcp_connectivity_checks`).
void register_mcp_commands(app::CommandTable& table);
} // namespace quvix::commands
