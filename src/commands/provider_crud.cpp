#include "commands/provider_crud.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "clients/registry.h"
#include "commands/app_argument.h"
#include "format/toml/toml_edit.h"
#include "records/app_type.h"
#include "records/provider.h"
#include "services/provider/add.h"
#include "services/provider/delete.h"
#include "services/provider/reset.h"
#include "services/provider/sort_order.h"
#include "services/provider/update.h"
#include "services/tray/tray_model.h"

namespace quvix::commands {

namespace {

namespace sp = services::provider;

constexpr const char* kCrudStateUnavailable = "应用状态不可用";

app::CommandOutcome crud_fail_text(std::string text) { return std::unexpected(Json(std::move(text))); }

// Runs a service on the blocking pool. A job that ends without an outcome answers the
// command's own prefix followed by the cause.
template <class F> app::CommandOutcome crud_blocking(app::Application& app, std::string_view join_prefix, F&& fn) {
    return app::run_blocking_command(app, join_prefix, std::forward<F>(fn));
}

app::CommandOutcome add_provider_command(app::CommandContext& ctx) {
    auto app = app_argument(ctx);
    if (!app) return app::fail_with(app.error());
    auto provider = ctx.args().get<Provider>("provider");
    if (!provider) return app::fail_with(provider.error());
    auto add_to_live = ctx.args().get_optional<bool>("addToLive");
    if (!add_to_live) return app::fail_with(add_to_live.error());
    auto editor_save = ctx.args().get_optional_with("editorSave", format::toml::read_editor_save);
    if (!editor_save) return app::fail_with(editor_save.error());
    return crud_blocking(ctx.app, "供应商添加任务执行失败: ", [&]() -> app::CommandOutcome {
        auto* state = ctx.app.try_state<app::AppState>();
        if (!state) return crud_fail_text(kCrudStateUnavailable);
        return app::to_outcome(
            sp::add_provider_for_app(*state, *app, std::move(*provider), *add_to_live, *editor_save));
    });
}

app::CommandOutcome update_provider_command(app::CommandContext& ctx) {
    auto app = app_argument(ctx);
    if (!app) return app::fail_with(app.error());
    auto provider = ctx.args().get<Provider>("provider");
    if (!provider) return app::fail_with(provider.error());
    auto original_id = ctx.args().get_optional<std::string>("originalId");
    if (!original_id) return app::fail_with(original_id.error());
    auto editor_save = ctx.args().get_optional_with("editorSave", format::toml::read_editor_save);
    if (!editor_save) return app::fail_with(editor_save.error());
    return crud_blocking(ctx.app, "供应商更新任务执行失败: ", [&]() -> app::CommandOutcome {
        auto* state = ctx.app.try_state<app::AppState>();
        if (!state) return crud_fail_text(kCrudStateUnavailable);
        auto outcome = sp::update_provider_reporting(*state, *app, *original_id, std::move(*provider), *editor_save);
        if (!outcome) return app::fail_with(outcome.error());
        if (!outcome->files_not_written) return Json(outcome->updated);
        // Saved, but the client's files do not hold it: said as such, not as a failure.
        const std::string error = outcome->files_not_written->display();
        Json out = Json::object();
        out["saved"] = true;
        out["written"] = Json::array();
        out["notWritten"] = Json::array({Json{{"app", app_type_as_str(*app)}, {"error", error}}});
        out["warning"] = fmt::format("Provider saved, but not written to {}: {}", app_type_as_str(*app), error);
        return out;
    });
}

app::CommandOutcome delete_provider_command(app::CommandContext& ctx) {
    auto app = app_argument(ctx);
    if (!app) return app::fail_with(app.error());
    auto id = ctx.args().get<std::string>("id");
    if (!id) return app::fail_with(id.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return crud_fail_text(kCrudStateUnavailable);
    return crud_blocking(ctx.app, "供应商删除任务失败: ", [&]() -> app::CommandOutcome {
        auto deleted = sp::delete_provider_for_app(*state, *app, *id);
        if (!deleted) return app::fail_with(deleted.error());
        return Json(true);
    });
}

// Concurrent sort requests are stored, and the tray rebuilt, one after another.
std::mutex& crud_sort_mutex() {
    static std::mutex mutex;
    return mutex;
}

app::CommandOutcome update_providers_sort_order_command(app::CommandContext& ctx) {
    auto app = app_argument(ctx);
    if (!app) return app::fail_with(app.error());
    auto updates = ctx.args().get<std::vector<ProviderSortUpdate>>("updates");
    if (!updates) return app::fail_with(updates.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return crud_fail_text(kCrudStateUnavailable);
    std::lock_guard lock(crud_sort_mutex());
    auto saved = sp::save_provider_sort_order(*state, *app, *updates);
    if (!saved) return app::fail_with(saved.error());
    // Without an icon too: the panel and the quota cache follow the same refresh.
    services::tray::refresh_tray_menu(ctx.app);
    return Json(true);
}

app::CommandOutcome ensure_official_command(app::CommandContext& ctx, std::string_view seed, AppType app) {
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state || !state->db) return crud_fail_text(kCrudStateUnavailable);
    return crud_blocking(ctx.app, "数据库任务失败: ", [&]() -> app::CommandOutcome {
        return app::to_outcome(sp::add_official_card(*state->db, seed, app));
    });
}

// The command is Codex's own, named after it by the table; every other client is reset through
// reset_app_config.
constexpr std::string_view kResetCodexKey = "codex";

app::CommandOutcome reset_codex_config_command(app::CommandContext& ctx) {
    return crud_blocking(ctx.app, "Codex 配置重置任务执行失败: ", [&]() -> app::CommandOutcome {
        auto* state = ctx.app.try_state<app::AppState>();
        if (!state) return crud_fail_text(kCrudStateUnavailable);
        auto app = parse_app_type(kResetCodexKey);
        if (!app) return app::fail_with(app.error());
        auto reset = sp::reset_app_live_config(*state, *app);
        if (!reset) return app::fail_with(reset.error());
        return sp::codex_reset_result_to_json(*reset);
    });
}

app::CommandOutcome reset_app_config_command(app::CommandContext& ctx) {
    auto text = ctx.args().get<std::string>("app");
    if (!text) return app::fail_with(text.error());
    auto app = parse_app_type(*text);
    if (!app) return app::fail_with(app.error());
    // The lost job's text names the app as the page wrote it (a name the parse above took).
    return crud_blocking(ctx.app, fmt::format("{} 配置重置任务执行失败: ", *text), [&]() -> app::CommandOutcome {
        auto* state = ctx.app.try_state<app::AppState>();
        if (!state) return crud_fail_text(kCrudStateUnavailable);
        auto reset = sp::reset_app_live_config(*state, *app);
        if (!reset) return app::fail_with(reset.error());
        return sp::reset_result_to_json(*reset);
    });
}

} // namespace

void register_provider_crud_commands(app::CommandTable& table) {
    table.add({"add_provider", app::CommandKind::Task, app::CommandInput::Read, add_provider_command});
    table.add({"update_provider", app::CommandKind::Task, app::CommandInput::Read, update_provider_command});
    table.add({"delete_provider", app::CommandKind::Task, app::CommandInput::Read, delete_provider_command});
    table.add({"update_providers_sort_order", app::CommandKind::Task, app::CommandInput::Read,
               update_providers_sort_order_command});
    // "ensure_claude_desktop_official_provider" and the like, for each client whose official
    // card the page seeds on request.
    for (const clients::ClientModule* client : clients::all_client_modules()) {
        const clients::ProviderLive* live_facet = client->provider_live();
        const auto seed = live_facet ? live_facet->official_card_on_request() : std::nullopt;
        if (!seed) continue;
        std::string name = "ensure_" + std::string(client->key()) + "_official_provider";
        std::replace(name.begin(), name.end(), '-', '_');
        table.add({std::move(name), app::CommandKind::Task, app::CommandInput::Read,
                   [seed = *seed, app = client->app()](app::CommandContext& ctx) {
                       return ensure_official_command(ctx, seed, app);
                   }});
    }
    table.add({"reset_codex_config", app::CommandKind::Task, app::CommandInput::Read, reset_codex_config_command});
    table.add({"reset_app_config", app::CommandKind::Task, app::CommandInput::Read, reset_app_config_command});
}

} // namespace quvix::commands
