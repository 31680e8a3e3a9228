#include "commands/mcp.h"

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/channel.h"
#include "app/dispatch.h"
#include "clients/registry.h"
#include "commands/app_argument.h"
#include "config/paths.h"
#include "services/mcp/mcp_import.h"
#include "services/mcp/mcp_service.h"
#include "services/mcp_connectivity/probe.h"

namespace quvix::commands {
namespace {

namespace probes = services::mcp_connectivity;
namespace svc = services::mcp;

// The answer of `get_mcp_config`; `config_path` keeps the underscore the page reads.
struct McpConfigResponse {
    std::string config_path;
    Json servers = Json::object();
};

const core::codec::RecordCodec<McpConfigResponse>& mcp_config_response_codec() {
    static const core::codec::RecordCodec<McpConfigResponse> codec = [] {
        core::codec::RecordCodec<McpConfigResponse> c("McpConfigResponse");
        c.required("config_path", &McpConfigResponse::config_path).required("servers", &McpConfigResponse::servers);
        return c;
    }();
    return codec;
}

Result<app::AppState*> mcp_state(app::CommandContext& ctx) {
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return app::database_not_open();
    return state;
}

app::CommandOutcome get_mcp_servers_command(app::CommandContext& ctx) {
    auto db = app::require_database(ctx);
    if (!db) return app::fail_with(db.error());
    auto servers = svc::list_mcp_servers(**db);
    if (!servers) return app::fail_with(servers.error());
    Json out = Json::object();
    for (const auto& [id, server] : *servers) out[id] = core::codec::Codec<McpServer>::write(server);
    return out;
}

// A saved server answers `on_success`, as callers have always read it, once every client took
// it. When a client's file could not be written the row is saved all the same, so the answer
// is no failure: it says which clients were written and which were not, and why.
app::CommandOutcome upsert_answer(const Result<svc::McpUpsertOutcome>& outcome, Json on_success) {
    if (!outcome) return app::fail_with(outcome.error());
    if (outcome->not_written.empty()) return on_success;
    Json written = Json::array();
    for (AppType app : outcome->written) written.push_back(app_type_as_str(app));
    Json not_written = Json::array();
    std::vector<std::string> parts;
    for (const auto& [app, error] : outcome->not_written) {
        not_written.push_back(Json{{"app", app_type_as_str(app)}, {"error", error.display()}});
        parts.push_back(fmt::format("{}: {}", app_type_as_str(app), error.display()));
    }
    Json out = Json::object();
    out["saved"] = true;
    out["written"] = std::move(written);
    out["notWritten"] = std::move(not_written);
    out["warning"] = fmt::format("MCP server saved, but not written to every client: {}", fmt::join(parts, "; "));
    return out;
}

app::CommandOutcome upsert_mcp_server_command(app::CommandContext& ctx) {
    auto server = ctx.args().get<McpServer>("server");
    if (!server) return app::fail_with(server.error());
    auto db = app::require_database(ctx);
    if (!db) return app::fail_with(db.error());
    return upsert_answer(svc::upsert_managed_mcp_server_reporting(**db, *server), Json(nullptr));
}

app::CommandOutcome upsert_mcp_server_in_config_command(app::CommandContext& ctx) {
    // Every argument is read before the client name is parsed: a missing one is named first.
    auto args = ctx.args();
    auto app_name = args.get<std::string>("app");
    if (!app_name) return app::fail_with(app_name.error());
    auto id = args.get<std::string>("id");
    if (!id) return app::fail_with(id.error());
    auto spec = args.get<Json>("spec");
    if (!spec) return app::fail_with(spec.error());
    auto sync_other_side = args.get_optional<bool>("syncOtherSide");
    if (!sync_other_side) return app::fail_with(sync_other_side.error());
    auto app = parse_app_type(*app_name);
    if (!app) return app::fail_with(app.error());
    auto db = app::require_database(ctx);
    if (!db) return app::fail_with(db.error());
    return upsert_answer(svc::upsert_mcp_server_in_config(**db, *app, *id, *spec, sync_other_side->value_or(false)),
                         Json(true));
}

// `set_mcp_enabled` (app, id, enabled; answers true) and `toggle_mcp_app` (serverId, app,
// enabled; answers null). Every argument is read, in that order, before the client name is parsed.
template <bool kToggle> app::CommandOutcome set_enabled_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    Result<std::string> id = std::string();
    if constexpr (kToggle) {
        id = args.get<std::string>("serverId");
        if (!id) return app::fail_with(id.error());
    }
    auto app_name = args.get<std::string>("app");
    if (!app_name) return app::fail_with(app_name.error());
    if constexpr (!kToggle) {
        id = args.get<std::string>("id");
        if (!id) return app::fail_with(id.error());
    }
    auto enabled = args.get<bool>("enabled");
    if (!enabled) return app::fail_with(enabled.error());
    auto app = parse_app_type(*app_name);
    if (!app) return app::fail_with(app.error());
    auto state = mcp_state(ctx);
    if (!state) return app::fail_with(state.error());
    auto changed = svc::set_mcp_server_enabled_locked(**state, *id, *app, *enabled);
    if (!changed) return app::fail_with(changed.error());
    return kToggle ? Json(nullptr) : Json(true);
}

app::CommandOutcome delete_mcp_server_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    if (ctx.command == "delete_mcp_server_in_config") {
        // Required and a string, but the server goes from every client all the same.
        auto app = args.get<std::string>("app");
        if (!app) return app::fail_with(app.error());
    }
    auto id = args.get<std::string>("id");
    if (!id) return app::fail_with(id.error());
    auto db = app::require_database(ctx);
    if (!db) return app::fail_with(db.error());
    return app::to_outcome(svc::delete_managed_mcp_server(**db, *id));
}

app::CommandOutcome get_mcp_config_command(app::CommandContext& ctx) {
    auto config_path = config::legacy_config_json_path();
    auto app = app_argument(ctx);
    if (!app) return app::fail_with(app.error());
    auto db = app::require_database(ctx);
    if (!db) return app::fail_with(db.error());
    auto servers = svc::get_mcp_servers_for_app(**db, *app);
    if (!servers) return app::fail_with(servers.error());
    McpConfigResponse response{path_display(config_path.native()), Json::object()};
    for (auto& [id, spec] : *servers) response.servers[id] = std::move(spec);
    return mcp_config_response_codec().write(response);
}

app::CommandOutcome import_mcp_from_apps_command(app::CommandContext& ctx) {
    auto db = app::require_database(ctx);
    if (!db) return app::fail_with(db.error());
    return app::to_outcome(svc::import_mcp_from_all_apps(**db));
}

app::CommandOutcome resync_mcp_to_apps_command(app::CommandContext& ctx) {
    auto names = ctx.args().get_optional<std::vector<std::string>>("apps");
    if (!names) return app::fail_with(names.error());
    auto apps = svc::parse_mcp_resync_apps(*names);
    if (!apps) return app::fail_with(apps.error());
    auto state = mcp_state(ctx);
    if (!state) return app::fail_with(state.error());
    auto db = app::require_database(ctx);
    if (!db) return app::fail_with(db.error());
    Json out = Json::array();
    for (AppType app : *apps) {
        auto guard = app::lock_client_config(**state, app_type_as_str(app));
        out.push_back(svc::mcp_app_sync_result_json(svc::resync_mcp_for_app(**db, app)));
    }
    return out;
}

Result<app::PageChannel> channel_argument(app::CommandContext& ctx, std::string_view key) {
    auto args = ctx.args();
    auto id = args.get_with(key, [](const Json& v) -> core::codec::ReadResult<std::string> {
        if (!v.is_string() || !app::is_channel_id(v.get_ref<const std::string&>()))
            return std::unexpected(core::codec::ReadError("invalid channel id"));
        return v.get<std::string>();
    });
    if (!id) return std::unexpected(id.error());
    return app::page_channel(ctx.app.events(), std::string(ctx.window_label), *id);
}

app::CommandOutcome start_mcp_connectivity_checks_command(app::CommandContext& ctx) {
    auto args = ctx.args();
    auto ids = args.get<std::vector<std::string>>("serverIds");
    if (!ids) return app::fail_with(ids.error());
    auto channel = channel_argument(ctx, "onResult");
    if (!channel) return app::fail_with(channel.error());
    auto db = app::require_database(ctx);
    if (!db) return app::fail_with(db.error());
    // A read that ends by throwing answers the blocking task's failure, as the other database
    // jobs of the page do.
    std::optional<std::string> task_failure;
    auto servers = app::run_blocking_or(
        ctx.app, [db = *db] { return svc::list_mcp_servers(*db); },
        [&](const std::string& what) -> Result<svc::McpServerList> {
            task_failure = what;
            return svc::McpServerList{};
        });
    if (task_failure) return std::unexpected(Json("数据库任务失败: " + *task_failure));
    if (!servers) return app::fail_with(servers.error());
    std::set<std::string, std::less<>> wanted(ids->begin(), ids->end());
    std::vector<probes::ProbeTarget> targets;
    for (auto& [id, server] : *servers)
        if (wanted.contains(id)) targets.push_back({id, std::move(server.server)});
    return Json(probes::start_mcp_connectivity_batch(std::move(targets), std::move(*channel)));
}

app::CommandOutcome cancel_mcp_connectivity_checks_command(app::CommandContext& ctx) {
    auto batch_id = ctx.args().get<std::string>("batchId");
    if (!batch_id) return app::fail_with(batch_id.error());
    probes::cancel_mcp_connectivity_batch(*batch_id);
    return Json(nullptr);
}

} // namespace

void register_mcp_commands(app::CommandTable& table) {
    table.add(
        app::CommandEntry{"get_mcp_servers", app::CommandKind::Task, app::CommandInput::Read, get_mcp_servers_command});
    table.add(app::CommandEntry{"upsert_mcp_server", app::CommandKind::Task, app::CommandInput::Read,
                                upsert_mcp_server_command});
    table.add(app::CommandEntry{"upsert_mcp_server_in_config", app::CommandKind::Task, app::CommandInput::Read,
                                upsert_mcp_server_in_config_command});
    table.add(app::CommandEntry{"set_mcp_enabled", app::CommandKind::Task, app::CommandInput::Read,
                                set_enabled_command<false>});
    table.add(app::CommandEntry{"toggle_mcp_app", app::CommandKind::Task, app::CommandInput::Read,
                                set_enabled_command<true>});
    table.add(app::CommandEntry{"delete_mcp_server", app::CommandKind::Task, app::CommandInput::Read,
                                delete_mcp_server_command});
    table.add(app::CommandEntry{"delete_mcp_server_in_config", app::CommandKind::Task, app::CommandInput::Read,
                                delete_mcp_server_command});
    table.add(
        app::CommandEntry{"get_mcp_config", app::CommandKind::Task, app::CommandInput::Read, get_mcp_config_command});
    table.add(app::CommandEntry{"import_mcp_from_apps", app::CommandKind::Task, app::CommandInput::Read,
                                import_mcp_from_apps_command});
    table.add(app::CommandEntry{"resync_mcp_to_apps", app::CommandKind::Task, app::CommandInput::Read,
                                resync_mcp_to_apps_command});
    table.add(app::CommandEntry{"start_mcp_connectivity_checks", app::CommandKind::Task, app::CommandInput::Read,
                                start_mcp_connectivity_checks_command});
    table.add(app::CommandEntry{"cancel_mcp_connectivity_checks", app::CommandKind::InPlace, app::CommandInput::Read,
                                cancel_mcp_connectivity_checks_command});
}

} // namespace quvix::commands
