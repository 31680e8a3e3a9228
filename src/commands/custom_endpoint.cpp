#include "commands/custom_endpoint.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "services/provider/endpoints.h"

namespace quvix::commands {

namespace {

struct EndpointCommandArgs {
    AppType app;
    std::string provider_id;
    std::string url;
};

// Every argument is read first, as the command interface delivers them; then the app
// name is parsed.
Result<EndpointCommandArgs> endpoint_command_args(app::CommandContext& ctx, bool with_url) {
    auto app_text = TRY(ctx.args().get<std::string>("app"));
    auto provider_id = TRY(ctx.args().get<std::string>("providerId"));
    std::string url;
    if (with_url) url = TRY(ctx.args().get<std::string>("url"));
    return EndpointCommandArgs{TRY(parse_app_type(app_text)), std::move(provider_id), std::move(url)};
}

template <class F> app::CommandOutcome endpoint_command(app::CommandContext& ctx, bool with_url, F&& body) {
    auto args = endpoint_command_args(ctx, with_url);
    if (!args) return app::fail_with(args.error());
    auto db = app::require_database(ctx);
    if (!db) return app::fail_with(db.error());
    // A job that ends by throwing still answers once, under the storage commands' own prefix.
    return app::run_blocking_command(
        ctx.app, "数据库任务失败: ", [&]() -> app::CommandOutcome { return app::to_outcome(body(**db, *args)); });
}

} // namespace

void register_custom_endpoint_commands(app::CommandTable& table) {
    table.add({"get_custom_endpoints", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   return endpoint_command(ctx, false, [](database::DatabaseHandle& db, const EndpointCommandArgs& a) {
                       return services::provider::list_custom_endpoints(db, a.app, a.provider_id);
                   });
               }});
    table.add({"add_custom_endpoint", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   return endpoint_command(ctx, true, [](database::DatabaseHandle& db, const EndpointCommandArgs& a) {
                       return services::provider::insert_custom_endpoint(db, a.app, a.provider_id, a.url);
                   });
               }});
    table.add({"remove_custom_endpoint", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   return endpoint_command(ctx, true, [](database::DatabaseHandle& db, const EndpointCommandArgs& a) {
                       return services::provider::delete_custom_endpoint(db, a.app, a.provider_id, a.url);
                   });
               }});
    table.add({"update_endpoint_last_used", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   return endpoint_command(ctx, true, [](database::DatabaseHandle& db, const EndpointCommandArgs& a) {
                       return services::provider::mark_custom_endpoint_used(db, a.app, a.provider_id, a.url);
                   });
               }});
}

} // namespace quvix::commands
