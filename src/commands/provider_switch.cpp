#include "commands/provider_switch.h"

#include <exception>
#include <functional>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "core/codec/json.h"
#include "platform/host_platform.h"
#include "platform/platform_error.h"
#include "platform/process.h"
#include "services/provider/live_providers.h"
#include "services/provider/live_settings.h"

namespace quvix::commands {

namespace {

// ---- command plumbing --------------------------------------------------------------------------------

const app::AppState* provider_cmd_state(app::CommandContext& ctx) { return ctx.app.try_state<app::AppState>(); }

Result<AppType> provider_cmd_app_arg(app::CommandContext& ctx) {
    auto name = TRY(ctx.args().get<std::string>("app"));
    return parse_app_type(name);
}

// Runs the body on the blocking pool; a task that does not complete answers `join_prefix`
// followed by the cause.
template <class F>
app::CommandOutcome provider_cmd_blocking(app::CommandContext& ctx, std::string_view join_prefix, F&& body) {
    return app::run_blocking_command(ctx.app, join_prefix, std::forward<F>(body));
}

// A task command taking `app` and `id`.
void provider_cmd_add_app_id(app::CommandTable& table, std::string name, std::string join_prefix,
                             std::function<Result<Json>(const app::AppState&, AppType, const std::string&)> body) {
    table.add(app::CommandEntry{std::move(name), app::CommandKind::Task, app::CommandInput::Read,
                                [join_prefix, body](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto app = provider_cmd_app_arg(ctx);
                                    if (!app) return app::fail_with(app.error());
                                    auto id = ctx.args().get<std::string>("id");
                                    if (!id) return app::fail_with(id.error());
                                    const app::AppState* state = provider_cmd_state(ctx);
                                    if (!state) return std::unexpected(Json("应用状态不可用"));
                                    return provider_cmd_blocking(ctx, join_prefix, [&]() -> app::CommandOutcome {
                                        return app::to_outcome(body(*state, *app, *id));
                                    });
                                }});
}

// A task command taking `app`.
void provider_cmd_add_app(app::CommandTable& table, std::string name, std::string join_prefix,
                          std::function<Result<Json>(const app::AppState&, AppType)> body) {
    table.add(app::CommandEntry{std::move(name), app::CommandKind::Task, app::CommandInput::Read,
                                [join_prefix, body](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto app = provider_cmd_app_arg(ctx);
                                    if (!app) return app::fail_with(app.error());
                                    const app::AppState* state = provider_cmd_state(ctx);
                                    if (!state) return std::unexpected(Json("应用状态不可用"));
                                    return provider_cmd_blocking(ctx, join_prefix, [&]() -> app::CommandOutcome {
                                        return app::to_outcome(body(*state, *app));
                                    });
                                }});
}

} // namespace

void register_provider_switch_commands(app::CommandTable& table) {
    provider_cmd_add_app_id(
        table, "switch_provider",
        "供应商切换任务执行失败: ", [](const app::AppState& state, AppType app, const std::string& id) -> Result<Json> {
            return clients::switch_result_to_json(TRY(services::provider::switch_provider_command(state, app, id)));
        });
    provider_cmd_add_app(table, "get_current_provider",
                         "读取当前供应商任务失败: ", [](const app::AppState& state, AppType app) -> Result<Json> {
                             return Json(TRY(services::provider::current_provider_id_for_app(state, app)));
                         });
    provider_cmd_add_app(table, "get_providers",
                         "读取供应商列表任务失败: ", [](const app::AppState& state, AppType app) -> Result<Json> {
                             auto list = TRY(services::provider::collect_live_provider_ids(state, app));
                             // One pass: a keyed insert per provider would search the
                             // object each time and grow with the square of the list.
                             core::codec::ObjectBuilder out;
                             for (auto& [id, provider] : list) {
                                 // The list is ours to consume: the settings, the largest part
                                 // of a row, move into the answer instead of being copied.
                                 Json settings = std::move(provider.settingsConfig);
                                 provider.settingsConfig = nullptr;
                                 Json row = core::codec::Codec<Provider>::write(provider);
                                 row["settingsConfig"] = std::move(settings);
                                 out.set(id, std::move(row));
                             }
                             return out.take();
                         });
    provider_cmd_add_app_id(table, "add_provider_to_live_config", "供应商添加到应用任务失败: ",
                            [](const app::AppState& state, AppType app, const std::string& id) -> Result<Json> {
                                TRY_VOID(services::provider::add_provider_to_live(state, app, id));
                                return Json(true);
                            });
    provider_cmd_add_app_id(table, "remove_provider_from_live_config", "供应商从应用移除任务失败: ",
                            [](const app::AppState& state, AppType app, const std::string& id) -> Result<Json> {
                                TRY_VOID(services::provider::remove_provider_from_live(state, app, id));
                                return Json(true);
                            });
    // Closes the Codex desktop application with its child processes; nothing is started again.
    // Only Windows has an image named "Codex.exe": elsewhere the same name would match the
    // user's own `codex` command-line sessions, so nothing is closed there.
    table.add(app::CommandEntry{
        "restart_codex", app::CommandKind::BuiltIn, app::CommandInput::Read,
        [](app::CommandContext&) -> app::CommandOutcome {
            if (platform::host_os() != platform::HostOs::Windows)
                return std::unexpected(Json(
                    "关闭 Codex 失败: " +
                    platform::not_supported("关闭 Codex 桌面应用", "closing the Codex desktop application").display()));
            auto killed = platform::kill_processes_by_image_name("Codex.exe");
            if (!killed) return std::unexpected(Json("关闭 Codex 失败: " + killed.error().display()));
            return Json(nullptr);
        }});
    table.add(app::CommandEntry{"read_live_provider_settings", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto app = provider_cmd_app_arg(ctx);
                                    if (!app) return app::fail_with(app.error());
                                    return app::to_outcome(services::provider::read_live_settings(*app));
                                }});
}

} // namespace quvix::commands
