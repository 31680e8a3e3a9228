#pragma once
// The managed MCP servers with one enable flag per client. Each operation holds the
// connection lock for its whole duration; no transaction is used.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "database/database.h"
#include "records/app_type.h"
#include "records/mcp_skill.h"

namespace quvix::database::dao {

using McpServer = quvix::McpServer;

// Ordered by name, then id.
using McpServerList = std::vector<std::pair<std::string, McpServer>>;

Result<McpServerList> query_all_mcp_servers(DatabaseHandle& db);
// True when the table holds no row, counted without reading any (the first start's import asks).
Result<bool> is_mcp_table_empty(DatabaseHandle& db);
Result<void> upsert_mcp_server_row(DatabaseHandle& db, const McpServer& server);
Result<void> delete_mcp_server_row(DatabaseHandle& db, std::string_view id);
// The server as stored after the change; none when the id has no row.
Result<std::optional<McpServer>> set_mcp_server_app_flag(DatabaseHandle& db, std::string_view id, AppType app,
                                                         bool enabled);

} // namespace quvix::database::dao
