#include "clients/pi/pi_client_commands.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "clients/pi/pi_models.h"
#include "clients/pi/pi_providers.h"
#include "clients/shared/pi_state_command.h"
#include "records/usage_script.h"

namespace quvix::clients::pi {

namespace {

app::CommandOutcome pi_clients_update_usage_script(app::CommandContext& ctx) {
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return std::unexpected(Json("应用状态不可用"));
    auto args = ctx.args();
    auto app_text = args.get<std::string>("app");
    if (!app_text) return app::fail_with(app_text.error());
    auto id = args.get<std::string>("id");
    if (!id) return app::fail_with(id.error());
    // Required: a missing or null script is an argument error, never a request to clear one.
    auto script = args.get<UsageScript>("usageScript");
    if (!script) return app::fail_with(script.error());
    auto app = parse_app_type(*app_text);
    if (!app) return app::fail_with(app.error());
    return shared::pi_family_blocking(ctx, [&]() -> app::CommandOutcome {
        return app::to_outcome(apply_provider_usage_script_update(*state, *app, *id, std::optional(*script)));
    });
}

} // namespace

void register_pi_client_commands(app::CommandTable& table) {
    table.add(shared::pi_current_state_command("get_pi_current_state", read_pi_current_state));
    table.add(app::CommandEntry{"update_pi_provider_usage_script", app::CommandKind::Task, app::CommandInput::Read,
                                pi_clients_update_usage_script});
}

} // namespace quvix::clients::pi
