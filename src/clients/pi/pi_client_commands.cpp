#include "commands/pi_clients.h"

#include <exception>

#include "app/dispatch.h"
#include "clients/omp/omp_state.h"
#include "clients/pi/pi_models.h"
#include "records/pi_state.h"
#include "records/usage_script.h"
#include "clients/pi/pi_providers.h"
#include "app/app_state.h"

namespace quvix::commands {

namespace {

// Runs the body on the blocking pool; a task that does not complete is reported as such.
template <class F> app::CommandOutcome pi_clients_blocking(app::CommandContext& ctx, F&& body) {
    try {
        return app::run_blocking(ctx.app, std::forward<F>(body));
    } catch (const std::exception& e) {
        return std::unexpected(Json(std::string("数据库任务失败: ") + e.what()));
    }
}

app::CommandOutcome pi_clients_state_outcome(const Result<PiCurrentState>& state) {
    if (!state) return app::fail_with(state.error());
    return write_pi_current_state(*state);
}

app::CommandOutcome pi_clients_update_usage_script(app::CommandContext& ctx) {
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return std::unexpected(Json("应用状态不可用"));
    auto args = ctx.args();
    auto app_text = args.get<std::string>("app");
    if (!app_text) return app::fail_with(app_text.error());
    auto id = args.get<std::string>("id");
    if (!id) return app::fail_with(id.error());
    auto script = args.get_optional<UsageScript>("usageScript");
    if (!script) return app::fail_with(script.error());
    auto app = parse_app_type(*app_text);
    if (!app) return app::fail_with(app.error());
    return pi_clients_blocking(ctx, [&]() -> app::CommandOutcome {
        return app::to_outcome(clients::pi::apply_provider_usage_script_update(*state, *app, *id, *script));
    });
}

} // namespace

void register_pi_client_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"get_pi_current_state", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    return pi_clients_blocking(ctx, [] {
                                        return pi_clients_state_outcome(clients::pi::read_pi_current_state());
                                    });
                                }});
    table.add(app::CommandEntry{"get_omp_current_state", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    return pi_clients_blocking(ctx, [] {
                                        return pi_clients_state_outcome(clients::omp::read_omp_current_state());
                                    });
                                }});
    table.add(app::CommandEntry{"update_pi_provider_usage_script", app::CommandKind::Task, app::CommandInput::Read,
                                pi_clients_update_usage_script});
}

} // namespace quvix::commands
