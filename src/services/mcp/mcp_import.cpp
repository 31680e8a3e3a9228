/*
 * Brings MCP servers found in the clients' own configuration into the database. An import on
 * request goes through all clients of the import order and gathers their failures; the one at
 * startup runs on an empty table, for the direct clients. Both use import_mcp_from_direct_client,
 * which adds a row for an unknown id and otherwise links the client to the stored row if the
 * definitions agree.
 */
#include "services/mcp/mcp_import.h"

#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "clients/client.h"
#include "clients/client_orders.h"
#include "clients/registry.h"
#include "clients/shared/mcp_json_file.h"
#include "core/log/logging.h"
#include "database/dao/mcp_servers.h"

namespace quvix::services::mcp {
namespace {

bool is_direct_mcp_client(const clients::ClientModule& module) {
    return module.mcp() && module.mcp()->mcp_file_group() == clients::McpFileGroup::Direct;
}

std::shared_ptr<spdlog::logger> import_log() { return core::log::log_target("quvix_lib::services::mcp"); }

// The direct clients merge through the service, the chained ones save their rows themselves.
Result<std::size_t> import_step(database::DatabaseHandle& db, const clients::ClientModule& module) {
    // Dereferenced without a check, so the McpImport order may list only clients that have an MCP
    // target.
    const clients::McpTarget& mcp = *module.mcp();
    if (mcp.mcp_file_group() == clients::McpFileGroup::Direct) return import_mcp_from_direct_client(db, module.app());
    return mcp.import_mcp_servers(db);
}

} // namespace

// Both sides pass through the same transport type inference first, so that they are compared in
// the same form.
bool same_mcp_definition(const Json& a, const Json& b) {
    return clients::shared::json_values_match(clients::shared::infer_mcp_transport_type(a),
                                              clients::shared::infer_mcp_transport_type(b));
}

// A client's format may not hold a definition exactly as stored. If the plain comparison fails,
// the stored definition is therefore put into the form this client would write and compared again.
// Where no such form is available, the two count as different.
bool client_holds_mcp_definition(AppType app, const std::string& id, const Json& theirs, const Json& stored) {
    if (same_mcp_definition(theirs, stored)) return true;
    const clients::McpTarget* mcp = clients::client_module(app).mcp();
    if (!mcp) return false;
    const auto written = mcp->mcp_definition_as_written(id, stored);
    return written && same_mcp_definition(theirs, *written);
}

Result<std::size_t> import_mcp_from_direct_client(database::DatabaseHandle& db, AppType app) {
    const clients::McpTarget* mcp = clients::client_module(app).mcp();
    if (!mcp) return std::size_t{0};
    std::optional<McpServerMap> found;
    auto read = TRY(mcp->import_mcp_servers_into(found));
    if (read == 0 || !found) return std::size_t{0};
    auto stored = TRY(database::dao::query_all_mcp_servers(db));
    std::map<std::string, McpServer> by_id;
    // The rows are moved into the map, so `stored` must not be used after this loop.
    for (auto& [id, server] : stored) by_id.emplace(id, std::move(server));
    std::size_t created = 0;
    for (auto& [id, server] : *found) {
        McpServer row;
        if (auto it = by_id.find(id); it != by_id.end()) {
            // Linking this client to another client's definition of the name would have the
            // next write replace what this client has (a Codex token setting, a header):
            // the client stays unlinked and keeps its own entry.
            if (!mcp_apps_is_enabled(it->second.apps, app) &&
                !client_holds_mcp_definition(app, id, server.server, it->second.server)) {
                import_log()->warn("MCP 服务器 '{}' 在 {} 中的定义与已保存的不同，未关联该应用，保留其自身的配置", id,
                                   app_type_as_str(app));
                continue;
            }
            // The stored definition stays and just this client's flag is added. A client already
            // linked skips the comparison above, so its differing entry does not change the row.
            row = it->second;
            mcp_apps_set_enabled(row.apps, app, true);
        } else {
            row = server;
            // Counts new rows, not links: of three servers found, one new, one linked and one left
            // out for a different definition, the result is 1.
            ++created;
        }
        TRY_VOID(database::dao::upsert_mcp_server_row(db, row));
        by_id[id] = std::move(row);
    }
    return created;
}

// One client's failure does not stop the others. Any failure turns the result into an error, yet
// the rows saved by then are not taken back: with three servers imported and one client failing,
// the error text reports both.
Result<std::size_t> import_mcp_from_all_apps(database::DatabaseHandle& db) {
    std::size_t total = 0;
    std::vector<std::string> failures;
    for (const clients::ClientModule* module : clients::modules_in(clients::ClientOrder::McpImport)) {
        const AppType app = module->app();
        auto imported = import_step(db, *module);
        if (imported) {
            total += *imported;
            continue;
        }
        auto text = imported.error().display();
        import_log()->warn("从 {} 导入 MCP 失败: {}", app_type_as_str(app), text);
        failures.push_back(fmt::format("{}: {}", app_type_as_str(app), text));
    }
    if (failures.empty()) return total;
    return AppError::message(fmt::format("已导入 {} 个，部分应用导入失败: {}", total, fmt::join(failures, "; ")));
}

void import_mcp_at_startup(database::DatabaseHandle& db) {
    // Checked once before the loop, so rows from the first client do not keep the later ones from
    // importing. If the check itself fails, the import is skipped without a message.
    auto empty = database::dao::is_mcp_table_empty(db);
    if (!empty || !*empty) return;
    auto log = core::log::log_target("quvix_lib");
    log->info("MCP table empty, importing from live configurations...");
    // Only the direct clients: the chained ones import on request.
    for (const clients::ClientModule* module : clients::clients_where(is_direct_mcp_client)) {
        const std::string_view name = module->display_name();
        auto imported = import_mcp_from_direct_client(db, module->app());
        // Failures end in the log, so startup carries on and the next client is still tried.
        if (!imported)
            log->warn("✗ Failed to import {} MCP: {}", name, imported.error().display());
        else if (*imported > 0)
            log->info("✓ Imported {} MCP server(s) from {}", *imported, name);
        else
            log->debug("○ No {} MCP servers found to import", name);
    }
}

} // namespace quvix::services::mcp
