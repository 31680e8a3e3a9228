#include "commands/quvix_deploy.h"

#include <atomic>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "services/accelerator_cleanup.h"
#include "services/quvix_console/console_pass_through.h"
#include "services/quvix_deploy/managed_key.h"

namespace quvix::commands {

namespace {

namespace deploy = services::quvix_deploy;

// One removal at a time in this process; a second request is answered at once.
std::atomic_flag g_acceleration_disable_running = ATOMIC_FLAG_INIT;

app::CommandOutcome quvix_acceleration(app::CommandContext& ctx) {
    auto action = ctx.args().get<std::string>("action");
    if (!action) return app::fail_with(action.error());
    if (*action == "Status")
        return app::to_outcome(
            app::run_blocking(ctx.app, [] { return services::run_accelerator_cleanup_script("Status"); }));
    if (*action != "Disable") return std::unexpected(Json("Invalid acceleration action"));
    if (g_acceleration_disable_running.test_and_set()) return std::unexpected(Json("BUSY"));
    // The permit goes back however the job ends: a job that died must not leave every later
    // removal refused as busy.
    struct Permit {
        ~Permit() { g_acceleration_disable_running.clear(); }
    } permit;
    return app::run_blocking_or(
        ctx.app, [] { return app::to_outcome(services::run_accelerator_cleanup_script("Disable")); },
        [](const std::string& what) -> app::CommandOutcome { return std::unexpected(Json(what)); });
}

app::CommandOutcome quvix_pass_through(app::CommandContext& ctx) {
    auto request = ctx.args().get("request", services::quvix_console::quvix_console_request_codec());
    if (!request) return app::fail_with(request.error());
    return app::to_outcome(services::quvix_console::quvix_console_request(*request));
}

app::CommandOutcome quvix_ip_location(app::CommandContext& ctx) {
    auto ip = ctx.args().get<std::string>("ip");
    if (!ip) return app::fail_with(ip.error());
    return app::to_outcome(services::quvix_console::lookup_quvix_ip_location(*ip));
}

app::CommandOutcome deployment_outcome(Result<deploy::QuvixDeploymentResult> result) {
    if (!result) return app::fail_with(result.error());
    return deploy::write_quvix_deployment_result(*result);
}

app::CommandOutcome quvix_deploy_provider(app::CommandContext& ctx) {
    auto request = ctx.args().get_with("request", deploy::read_quvix_deployment_request);
    if (!request) return app::fail_with(request.error());
    auto& state = ctx.app.state<app::AppState>();
    return deployment_outcome(
        deploy::build_quvix_tollgate_provider(state, request->apiKey, request->group, request->apps));
}

app::CommandOutcome quvix_repair_deployment(app::CommandContext& ctx) {
    auto apps = ctx.args().get<std::vector<std::string>>("apps");
    if (!apps) return app::fail_with(apps.error());
    auto& state = ctx.app.state<app::AppState>();
    return deployment_outcome(deploy::repair_quvix_tollgate_deployment(state, *apps));
}

app::CommandOutcome quvix_deployment_readiness(app::CommandContext& ctx) {
    auto& state = ctx.app.state<app::AppState>();
    auto readiness = deploy::compute_quvix_deployment_readiness(state);
    if (!readiness) return app::fail_with(readiness.error());
    return deploy::write_quvix_deployment_readiness(*readiness);
}

app::CommandOutcome quvix_deploy_account_key(app::CommandContext& ctx) {
    const auto args = ctx.args();
    auto id = args.get<std::string>("keyId");
    if (!id) return app::fail_with(id.error());
    auto apps = args.get<std::vector<std::string>>("apps");
    if (!apps) return app::fail_with(apps.error());
    auto& state = ctx.app.state<app::AppState>();
    return deployment_outcome(
        app::run_blocking(ctx.app, [&] { return deploy::deploy_quvix_account_key(state, *id, *apps); }));
}

app::CommandOutcome quvix_create_account_key(app::CommandContext& ctx) {
    const auto args = ctx.args();
    auto name = args.get<std::string>("name");
    if (!name) return app::fail_with(name.error());
    auto group = args.get<std::int64_t>("groupId");
    if (!group) return app::fail_with(group.error());
    auto app_id = args.get<std::string>("appId");
    if (!app_id) return app::fail_with(app_id.error());
    auto created = deploy::create_quvix_account_key(*name, *group, *app_id);
    if (!created) return app::fail_with(created.error());
    return *created ? Json(**created) : Json(nullptr);
}

} // namespace

void register_quvix_deploy_commands(app::CommandTable& table) {
    // Synchronous handlers, as the page's table has them.
    table.add(app::CommandEntry{"deploy_quvix_provider", app::CommandKind::InPlace, app::CommandInput::Read,
                                quvix_deploy_provider});
    table.add(app::CommandEntry{"repair_quvix_deployment", app::CommandKind::InPlace, app::CommandInput::Read,
                                quvix_repair_deployment});
    table.add(app::CommandEntry{"get_deployment_readiness", app::CommandKind::InPlace, app::CommandInput::Read,
                                quvix_deployment_readiness});
    table.add(app::CommandEntry{"deploy_quvix_account_key", app::CommandKind::Task, app::CommandInput::Read,
                                quvix_deploy_account_key});
    table.add(app::CommandEntry{"create_quvix_account_key", app::CommandKind::Task, app::CommandInput::Read,
                                quvix_create_account_key});
    table.add(
        app::CommandEntry{"quvix_acceleration", app::CommandKind::Task, app::CommandInput::Read, quvix_acceleration});
    table.add(app::CommandEntry{"quvix_console_request", app::CommandKind::Task, app::CommandInput::Read,
                                quvix_pass_through});
    table.add(app::CommandEntry{"lookup_quvix_ip_location", app::CommandKind::Task, app::CommandInput::Read,
                                quvix_ip_location});
}

} // namespace quvix::commands
