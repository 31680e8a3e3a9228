#include "commands/pi_clients.h"

#include <exception>

#include "app/dispatch.h"
#include "clients/omp/omp_state.h"
#include "clients/pi/pi_models.h"
#include "records/pi_state.h"
#include "records/usage_script.h"
#include "clients/pi/pi_providers.h"
#include "app/app_state.h"

namespace quvix {

namespace {

// Runs the body on the blocking pool; a task that does not complete is reported as such.
template <class F> CommandOutcome pi_clients_blocking(CommandContext& ctx, F&& body) {
    try {
        return run_blocking(ctx.app, std::forward<F>(body));
    } catch (const std::exception& e) {
        return std::unexpected(Json(std::string("数据库任务失败: ") + e.what()));
    }
}

CommandOutcome pi_clients_state_outcome(const Result<PiCurrentState>& state) {
    if (!state) return fail_with(state.error());
    return write_pi_current_state(*state);
}

CommandOutcome pi_clients_update_usage_script(CommandContext& ctx) {
    auto* state = ctx.app.try_state<store::AppState>();
    if (!state) return std::unexpected(Json("应用状态不可用"));
    auto args = ctx.args();
    auto app_text = args.get<std::string>("app");
    if (!app_text) return fail_with(app_text.error());
    auto id = args.get<std::string>("id");
    if (!id) return fail_with(id.error());
    auto script = args.get_optional<UsageScript>("usageScript");
    if (!script) return fail_with(script.error());
    auto app = parse_app_type(*app_text);
    if (!app) return fail_with(app.error());
    return pi_clients_blocking(ctx, [&]() -> CommandOutcome {
        return to_outcome(clients::pi::apply_provider_usage_script_update(*state, *app, *id, *script));
    });
}

} // namespace

void register_pi_client_commands(CommandTable& table) {
    table.add(CommandEntry{"get_pi_current_state", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               return pi_clients_blocking(
                                   ctx, [] { return pi_clients_state_outcome(clients::pi::read_pi_current_state()); });
                           }});
    table.add(CommandEntry{
        "get_omp_current_state", CommandKind::Task, CommandInput::Read, [](CommandContext& ctx) -> CommandOutcome {
            return pi_clients_blocking(ctx,
                                       [] { return pi_clients_state_outcome(clients::omp::read_omp_current_state()); });
        }});
    table.add(CommandEntry{"update_pi_provider_usage_script", CommandKind::Task, CommandInput::Read,
                           pi_clients_update_usage_script});
}

} // namespace quvix
