#include "commands/pricing_model_source.h"

#include "app/dispatch.h"
#include "services/pricing_model_source.h"

namespace quvix {

void register_pricing_model_source_commands(CommandTable& table) {
    table.add(
        {"set_pricing_model_source", CommandKind::Task, CommandInput::Read, [](CommandContext& ctx) -> CommandOutcome {
             auto app_type = ctx.args().get<std::string>("appType");
             if (!app_type) return fail_with(app_type.error());
             auto value = ctx.args().get<std::string>("value");
             if (!value) return fail_with(value.error());
             auto db = require_database(ctx);
             if (!db) return fail_with(db.error());
             auto written = run_blocking(
                 ctx.app, [&] { return services::pricing::set_pricing_model_source(**db, *app_type, *value); });
             if (!written) return fail_with(written.error());
             return Json(nullptr);
         }});
    table.add(
        {"get_pricing_model_source", CommandKind::Task, CommandInput::Read, [](CommandContext& ctx) -> CommandOutcome {
             auto app_type = ctx.args().get<std::string>("appType");
             if (!app_type) return fail_with(app_type.error());
             auto db = require_database(ctx);
             if (!db) return fail_with(db.error());
             return to_outcome(
                 run_blocking(ctx.app, [&] { return services::pricing::get_pricing_model_source(**db, *app_type); }));
         }});
}

} // namespace quvix
