#pragma once

namespace quvix {
class CommandTable;
// MCP servers: the connectivity checks `start_mcp_connectivity_checks` and
// `cancel_mcp_connectivity_checks`.
void register_mcp_commands(CommandTable& table);
} // namespace quvix
