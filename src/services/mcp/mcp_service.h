#pragma once
// The one place that changes the managed MCP server list: a server is stored, deleted or
// switched per client, and the clients' MCP files follow. The chained clients change together
// with the row (mcp_chain.h); the direct clients are written one after the other once the row
// is saved, without roll-back, so a later save or sync writes them again.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/dao/mcp_servers.h"
#include "records/app_type.h"
#include "records/mcp_skill.h"

namespace quvix::services::mcp {

// The outcome of re-syncing one client: {"app", "ok", "error" (only when not ok)}.
struct McpAppSyncResult {
    AppType app;
    bool ok = true;
    std::string error;
};
Json mcp_app_sync_result_json(const McpAppSyncResult& result);

// What an upsert did to the clients' files once the row was saved: the clients whose file took
// the change (the chained ones, which change with the row, and the direct ones written after
// it), and the direct ones whose write failed, with the error. A client whose folder is not
// there is in neither list: nothing was written for it.
struct McpUpsertOutcome {
    std::vector<AppType> written;
    std::vector<std::pair<AppType, AppError>> not_written;
};
// Every direct client is tried, past the failure of another.
Result<McpUpsertOutcome> upsert_managed_mcp_server_reporting(database::DatabaseHandle& db, const McpServer& server);
// Saves `spec` under `id` for one client, as a client's own settings page does: a stored
// server keeps everything but its spec and gains the client's flag (and, asked for, the flags
// of the clients on the other side); a new one is named by the definition's `name` when it has
// one, else by its id.
Result<McpUpsertOutcome> upsert_mcp_server_in_config(database::DatabaseHandle& db, AppType app, const std::string& id,
                                                     const Json& spec, bool sync_other_side);
// The same, answered as the first client's failure when one failed.
Result<void> upsert_managed_mcp_server(database::DatabaseHandle& db, const McpServer& server);
// False when no server has the id (nothing is touched).
Result<bool> delete_managed_mcp_server(database::DatabaseHandle& db, const std::string& id);
// An unknown id succeeds without writing anything.
Result<void> set_managed_mcp_server_enabled(database::DatabaseHandle& db, const std::string& id, AppType app,
                                            bool enabled);
// The same under the client's configuration lock.
Result<void> set_mcp_server_enabled_locked(const app::AppState& state, const std::string& id, AppType app,
                                           bool enabled);

// Every stored server, by id.
using McpServerList = database::dao::McpServerList;
Result<McpServerList> list_mcp_servers(database::DatabaseHandle& db);
// id -> spec of the servers enabled for the client.
Result<std::map<std::string, Json>> get_mcp_servers_for_app(database::DatabaseHandle& db, AppType app);

Result<void> write_mcp_server_to_app(const McpServer& server, AppType app);
Result<void> remove_mcp_server_from_app(const std::string& id, AppType app);

// Writes every server enabled for the client into its file; for a direct client, removes
// the others. Goes on past failures and reports them together.
Result<void> sync_loaded_mcp_servers_to_app(const database::dao::McpServerList& servers, AppType app);
Result<void> sync_all_mcp_to_app(database::DatabaseHandle& db, AppType app);
Result<void> sync_all_mcp_to_all_apps(database::DatabaseHandle& db);
// After the database was replaced: `before` is the list read from the replaced database, the
// only record of what the program wrote into the clients' files. A direct client's entry of a
// server that list had enabled there, and that the new list no longer has enabled there, is
// taken out, but only while it still holds the definition `before` gave it: the user's own
// servers and entries changed by hand stay. Goes on past failures and reports them together.
Result<void> remove_mcp_servers_dropped_by_replacement(database::DatabaseHandle& db,
                                                       const database::dao::McpServerList& before);

// Absent or empty: every MCP client. Duplicates keep their first place.
Result<std::vector<AppType>> parse_mcp_resync_apps(const std::optional<std::vector<std::string>>& names);
McpAppSyncResult resync_mcp_for_app(database::DatabaseHandle& db, AppType app);

} // namespace quvix::services::mcp
