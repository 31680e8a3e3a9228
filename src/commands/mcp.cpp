#include "commands/mcp.h"

#include <set>

#include "app/channel.h"
#include "app/dispatch.h"
#include "clients/client_orders.h"
#include "clients/registry.h"
#include "commands/app_argument.h"
#include "config/paths.h"
#include "database/dao/mcp_servers.h"
#include "services/mcp/mcp_import.h"
#include "services/mcp/mcp_service.h"
#include "services/mcp_connectivity/probe.h"

namespace quvix {
namespace {

namespace probes = services::mcp_connectivity;
namespace svc = services::mcp;

Result<store::AppState*> mcp_state(CommandContext& ctx) {
    auto* state = ctx.app.try_state<store::AppState>();
    if (!state) return store::database_not_open();
    return state;
}

CommandOutcome get_mcp_servers_command(CommandContext& ctx) {
    auto db = require_database(ctx);
    if (!db) return fail_with(db.error());
    auto servers = database::dao::query_all_mcp_servers(**db);
    if (!servers) return fail_with(servers.error());
    Json out = Json::object();
    for (const auto& [id, server] : *servers) out[id] = core::codec::Codec<McpServer>::write(server);
    return out;
}

CommandOutcome upsert_mcp_server_command(CommandContext& ctx) {
    auto server = ctx.args().get<McpServer>("server");
    if (!server) return fail_with(server.error());
    auto db = require_database(ctx);
    if (!db) return fail_with(db.error());
    return to_outcome(svc::upsert_managed_mcp_server(**db, *server));
}

// Saves `spec` under `id` for one client: a stored server keeps everything but its spec and
// gains the client's flag; a new one is named by the server definition's `name` when it has one.
Result<void> upsert_in_config(database::DatabaseHandle& db, AppType app, const std::string& id, const Json& spec,
                              bool sync_other_side) {
    auto servers = TRY(database::dao::query_all_mcp_servers(db));
    McpServer server;
    bool found = false;
    for (const auto& [key, stored] : servers)
        if (key == id) {
            server = stored;
            found = true;
        }
    if (!found) {
        server.id = id;
        auto name = spec.is_object() ? spec.find("name") : spec.end();
        server.name = spec.is_object() && name != spec.end() && name->is_string() ? name->get<std::string>() : id;
    }
    server.server = spec;
    mcp_apps_set_enabled(server.apps, app, true);
    if (sync_other_side)
        for (const clients::ClientModule* other : clients::modules_in(clients::ClientOrder::McpOtherSide))
            mcp_apps_set_enabled(server.apps, other->app(), true);
    return svc::upsert_managed_mcp_server(db, server);
}

CommandOutcome upsert_mcp_server_in_config_command(CommandContext& ctx) {
    auto args = ctx.args();
    auto app = app_argument(ctx);
    if (!app) return fail_with(app.error());
    auto id = args.get<std::string>("id");
    if (!id) return fail_with(id.error());
    auto spec = args.get<Json>("spec");
    if (!spec) return fail_with(spec.error());
    auto sync_other_side = args.get_optional<bool>("syncOtherSide");
    if (!sync_other_side) return fail_with(sync_other_side.error());
    auto db = require_database(ctx);
    if (!db) return fail_with(db.error());
    auto saved = upsert_in_config(**db, *app, *id, *spec, sync_other_side->value_or(false));
    if (!saved) return fail_with(saved.error());
    return Json(true);
}

// `set_mcp_enabled` (id, answers true) and `toggle_mcp_app` (serverId, answers null).
template <bool kToggle> CommandOutcome set_enabled_command(CommandContext& ctx) {
    auto args = ctx.args();
    // Parsed at once, answered in the command's own order: the toggle names a missing server
    // id before a bad client.
    const Result<AppType> app = app_argument(ctx);
    Result<std::string> id = std::string();
    if constexpr (kToggle) {
        id = args.get<std::string>("serverId");
        if (!id) return fail_with(id.error());
    } else {
        if (!app) return fail_with(app.error());
        id = args.get<std::string>("id");
        if (!id) return fail_with(id.error());
    }
    if (!app) return fail_with(app.error());
    auto enabled = args.get<bool>("enabled");
    if (!enabled) return fail_with(enabled.error());
    auto state = mcp_state(ctx);
    if (!state) return fail_with(state.error());
    auto changed = svc::set_mcp_server_enabled_locked(**state, *id, *app, *enabled);
    if (!changed) return fail_with(changed.error());
    return kToggle ? Json(nullptr) : Json(true);
}

CommandOutcome delete_mcp_server_command(CommandContext& ctx) {
    auto args = ctx.args();
    if (ctx.command == "delete_mcp_server_in_config") {
        // Required and a string, but the server goes from every client all the same.
        auto app = args.get<std::string>("app");
        if (!app) return fail_with(app.error());
    }
    auto id = args.get<std::string>("id");
    if (!id) return fail_with(id.error());
    auto db = require_database(ctx);
    if (!db) return fail_with(db.error());
    return to_outcome(svc::delete_managed_mcp_server(**db, *id));
}

CommandOutcome get_mcp_config_command(CommandContext& ctx) {
    auto config_path = config::legacy_config_json_path();
    auto app = app_argument(ctx);
    if (!app) return fail_with(app.error());
    auto db = require_database(ctx);
    if (!db) return fail_with(db.error());
    auto servers = svc::get_mcp_servers_for_app(**db, *app);
    if (!servers) return fail_with(servers.error());
    Json map = Json::object();
    for (auto& [id, spec] : *servers)
        map[id] = std::move(spec);
    return Json{{"config_path", path_display(config_path.native())}, {"servers", std::move(map)}};
}

CommandOutcome import_mcp_from_apps_command(CommandContext& ctx) {
    auto db = require_database(ctx);
    if (!db) return fail_with(db.error());
    return to_outcome(svc::import_mcp_from_all_apps(**db));
}

CommandOutcome resync_mcp_to_apps_command(CommandContext& ctx) {
    auto names = ctx.args().get_optional<std::vector<std::string>>("apps");
    if (!names) return fail_with(names.error());
    auto apps = svc::parse_mcp_resync_apps(*names);
    if (!apps) return fail_with(apps.error());
    auto state = mcp_state(ctx);
    if (!state) return fail_with(state.error());
    auto db = require_database(ctx);
    if (!db) return fail_with(db.error());
    Json out = Json::array();
    for (AppType app : *apps) {
        auto guard = store::lock_client_config(**state, app_type_as_str(app));
        out.push_back(svc::mcp_app_sync_result_json(svc::resync_mcp_for_app(**db, app)));
    }
    return out;
}

Result<PageChannel> channel_argument(CommandContext& ctx, std::string_view key) {
    auto args = ctx.args();
    auto id = args.get_with(key, [](const Json& v) -> core::codec::ReadResult<std::string> {
        if (!v.is_string() || !is_channel_id(v.get_ref<const std::string&>()))
            return std::unexpected(core::codec::ReadError("invalid channel id"));
        return v.get<std::string>();
    });
    if (!id) return std::unexpected(id.error());
    return page_channel(ctx.app.events(), std::string(ctx.window_label), *id);
}

CommandOutcome start_mcp_connectivity_checks_command(CommandContext& ctx) {
    auto args = ctx.args();
    auto ids = args.get<std::vector<std::string>>("serverIds");
    if (!ids) return fail_with(ids.error());
    auto channel = channel_argument(ctx, "onResult");
    if (!channel) return fail_with(channel.error());
    auto db = require_database(ctx);
    if (!db) return fail_with(db.error());
    auto servers = run_blocking(ctx.app, [db = *db] { return database::dao::query_all_mcp_servers(*db); });
    if (!servers) return fail_with(servers.error());
    std::set<std::string, std::less<>> wanted(ids->begin(), ids->end());
    std::vector<probes::ProbeTarget> targets;
    for (auto& [id, server] : *servers)
        if (wanted.contains(id)) targets.push_back({id, std::move(server.server)});
    return Json(probes::start_mcp_connectivity_batch(std::move(targets), std::move(*channel)));
}

CommandOutcome cancel_mcp_connectivity_checks_command(CommandContext& ctx) {
    auto batch_id = ctx.args().get<std::string>("batchId");
    if (!batch_id) return fail_with(batch_id.error());
    probes::cancel_mcp_connectivity_batch(*batch_id);
    return Json(nullptr);
}

} // namespace

void register_mcp_commands(CommandTable& table) {
    table.add(CommandEntry{"get_mcp_servers", CommandKind::Task, CommandInput::Read, get_mcp_servers_command});
    table.add(CommandEntry{"upsert_mcp_server", CommandKind::Task, CommandInput::Read, upsert_mcp_server_command});
    table.add(CommandEntry{"upsert_mcp_server_in_config", CommandKind::Task, CommandInput::Read,
                           upsert_mcp_server_in_config_command});
    table.add(CommandEntry{"set_mcp_enabled", CommandKind::Task, CommandInput::Read, set_enabled_command<false>});
    table.add(CommandEntry{"toggle_mcp_app", CommandKind::Task, CommandInput::Read, set_enabled_command<true>});
    table.add(CommandEntry{"delete_mcp_server", CommandKind::Task, CommandInput::Read, delete_mcp_server_command});
    table.add(
        CommandEntry{"delete_mcp_server_in_config", CommandKind::Task, CommandInput::Read, delete_mcp_server_command});
    table.add(CommandEntry{"get_mcp_config", CommandKind::Task, CommandInput::Read, get_mcp_config_command});
    table.add(
        CommandEntry{"import_mcp_from_apps", CommandKind::Task, CommandInput::Read, import_mcp_from_apps_command});
    table.add(CommandEntry{"resync_mcp_to_apps", CommandKind::Task, CommandInput::Read, resync_mcp_to_apps_command});
    table.add(CommandEntry{"start_mcp_connectivity_checks", CommandKind::Task, CommandInput::Read,
                           start_mcp_connectivity_checks_command});
    table.add(CommandEntry{"cancel_mcp_connectivity_checks", CommandKind::InPlace, CommandInput::Read,
                           cancel_mcp_connectivity_checks_command});
}

} // namespace quvix
