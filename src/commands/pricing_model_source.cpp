#include "commands/pricing_model_source.h"

#include "app/dispatch.h"
#include "services/pricing_model_source.h"

namespace quvix::commands {

void register_pricing_model_source_commands(app::CommandTable& table) {
    table.add({"set_pricing_model_source", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   auto app_type = ctx.args().get<std::string>("appType");
                   if (!app_type) return app::fail_with(app_type.error());
                   auto value = ctx.args().get<std::string>("value");
                   if (!value) return app::fail_with(value.error());
                   auto db = app::require_database(ctx);
                   if (!db) return app::fail_with(db.error());
                   auto written = app::run_blocking(
                       ctx.app, [&] { return services::pricing::set_pricing_model_source(**db, *app_type, *value); });
                   if (!written) return app::fail_with(written.error());
                   return Json(nullptr);
               }});
    table.add({"get_pricing_model_source", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   auto app_type = ctx.args().get<std::string>("appType");
                   if (!app_type) return app::fail_with(app_type.error());
                   auto db = app::require_database(ctx);
                   if (!db) return app::fail_with(db.error());
                   return app::to_outcome(app::run_blocking(
                       ctx.app, [&] { return services::pricing::get_pricing_model_source(**db, *app_type); }));
               }});
}

} // namespace quvix::commands
