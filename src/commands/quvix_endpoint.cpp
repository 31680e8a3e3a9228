#include "commands/quvix_endpoint.h"

#include <fmt/format.h>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "services/quvix_deploy/endpoint_switch.h"

namespace quvix::commands {

namespace {

namespace deploy = services::quvix_deploy;

// Every provider, universal provider and client file that names the service moves to the chosen
// entry point, or none does; the body waits on fifteen client locks, so it runs off the runtime.
app::CommandOutcome quvix_set_endpoint(app::CommandContext& ctx) {
    auto endpoint = ctx.args().get<settings::QuvixEndpoint>("endpoint");
    if (!endpoint) return app::fail_with(endpoint.error());
    auto& state = ctx.app.state<app::AppState>();
    auto switched = app::run_blocking_or(
        ctx.app, [&] { return deploy::switch_quvix_endpoint(state, *endpoint); },
        [](std::string why) -> Result<deploy::QuvixEndpointSwitchResult> {
            return AppError::message(fmt::format("切换入口任务失败: {}", why));
        });
    if (!switched) return app::fail_with(switched.error());
    return deploy::write_quvix_endpoint_switch_result(*switched);
}

} // namespace

void register_quvix_endpoint_commands(app::CommandTable& table) {
    table.add(
        app::CommandEntry{"set_quvix_endpoint", app::CommandKind::Task, app::CommandInput::Read, quvix_set_endpoint});
}

} // namespace quvix::commands
