#include "commands/provider_live.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "clients/shared/blocking_command.h"
#include "commands/app_argument.h"
#include "records/app_type.h"
#include "services/provider/editor_view.h"
#include "services/provider/import.h"
#include "services/provider/resync.h"

namespace quvix::commands {

namespace {

namespace provider_svc = services::provider;

app::CommandOutcome get_provider_editor_view(app::CommandContext& ctx) {
    auto app = app_argument(ctx, "app");
    if (!app) return app::fail_with(app.error());
    auto settings = ctx.args().get<Json>("settingsConfig");
    if (!settings) return app::fail_with(settings.error());
    auto category = ctx.args().get_optional<std::string>("category");
    if (!category) return app::fail_with(category.error());
    auto provider_id = ctx.args().get_optional<std::string>("providerId");
    if (!provider_id) return app::fail_with(provider_id.error());
    auto meta = ctx.args().get_optional<ProviderMeta>("meta");
    if (!meta) return app::fail_with(meta.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return std::unexpected(Json("应用状态不可用"));
    auto view = clients::shared::blocking_or_join_failure(ctx.app, "读取编辑器内容失败: ", [&]() -> Result<Json> {
        auto hint = TRY(provider_svc::resolve_editor_category(*state, *app, *provider_id, *category));
        return provider_svc::build_provider_editor_view(ctx.app, *app, *settings, hint, *provider_id, *meta);
    });
    if (!view) return std::unexpected(std::move(view).error());
    if (!*view) return app::fail_with(view->error());
    return std::move(**view);
}

app::CommandOutcome import_default_config(app::CommandContext& ctx) {
    auto app = app_argument(ctx, "app");
    if (!app) return app::fail_with(app.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return std::unexpected(Json("应用状态不可用"));
    auto imported = clients::shared::blocking_or_join_failure(
        ctx.app, "数据库任务失败: ", [&] { return provider_svc::import_default_config_command(*state, *app); });
    if (!imported) return std::unexpected(std::move(imported).error());
    if (!*imported) return app::fail_with(imported->error());
    return Json(**imported);
}

app::CommandOutcome sync_current_providers_live(app::CommandContext& ctx) {
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return std::unexpected(Json("应用状态不可用"));
    // A state of its own around the same database, with its own client locks: the re-sync
    // never waits for the commands running beside it (the live engine still serialises each
    // client's writes).
    app::AppState own = app::AppState::create(state->db);
    own.codex_oauth = state->codex_oauth; // one sign-in manager per process
    // A job that dies on the blocking pool is answered under a prefix of its own.
    return app::run_blocking_command(ctx.app, "同步当前供应商失败: ", [own]() mutable -> app::CommandOutcome {
        auto synced = provider_svc::resync_current_providers_live(own);
        if (!synced) return app::fail_with(synced.error());
        Json out = Json::object();
        out["success"] = true;
        out["message"] = "Live configuration synchronized";
        return out;
    });
}

} // namespace

void register_provider_live_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"get_provider_editor_view", app::CommandKind::Task, app::CommandInput::Read,
                                get_provider_editor_view});
    table.add(app::CommandEntry{"import_default_config", app::CommandKind::Task, app::CommandInput::Read,
                                import_default_config});
    table.add(app::CommandEntry{"sync_current_providers_live", app::CommandKind::Task, app::CommandInput::Read,
                                sync_current_providers_live});
}

} // namespace quvix::commands
