#include "commands/custom_icon.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "services/provider/icon/library.h"

namespace quvix {

void register_custom_icon_commands(CommandTable& table) {
    using namespace services::provider;
    table.add({"get_custom_icons", CommandKind::Task, CommandInput::Read, [](CommandContext& ctx) -> CommandOutcome {
                   auto db_handle = require_database(ctx);
                   if (!db_handle) return fail_with(db_handle.error());
                   auto* db = *db_handle;
                   auto icons = run_blocking(ctx.app, [&] { return load_icon_library(*db); });
                   if (!icons) return fail_with(icons.error());
                   Json out = Json::array();
                   for (auto& icon : *icons) out.push_back(std::move(icon));
                   return out;
               }});
    table.add({"add_custom_icon", CommandKind::Task, CommandInput::Read, [](CommandContext& ctx) -> CommandOutcome {
                   auto name = ctx.args().get<std::string>("name");
                   if (!name) return fail_with(name.error());
                   auto data = ctx.args().get<std::string>("data");
                   if (!data) return fail_with(data.error());
                   auto db_handle = require_database(ctx);
                   if (!db_handle) return fail_with(db_handle.error());
                   auto* db = *db_handle;
                   auto added = run_blocking(ctx.app, [&] { return add_library_icon(*db, *name, *data); });
                   if (!added) return fail_with(added.error());
                   return add_custom_icon_result_to_json(*added);
               }});
    table.add({"rename_custom_icon", CommandKind::Task, CommandInput::Read, [](CommandContext& ctx) -> CommandOutcome {
                   auto id = ctx.args().get<std::string>("id");
                   if (!id) return fail_with(id.error());
                   auto name = ctx.args().get<std::string>("name");
                   if (!name) return fail_with(name.error());
                   auto db_handle = require_database(ctx);
                   if (!db_handle) return fail_with(db_handle.error());
                   auto* db = *db_handle;
                   return to_outcome(run_blocking(ctx.app, [&] { return rename_library_icon(*db, *id, *name); }));
               }});
    table.add({"delete_custom_icon", CommandKind::Task, CommandInput::Read, [](CommandContext& ctx) -> CommandOutcome {
                   auto id = ctx.args().get<std::string>("id");
                   if (!id) return fail_with(id.error());
                   auto db_handle = require_database(ctx);
                   if (!db_handle) return fail_with(db_handle.error());
                   auto* db = *db_handle;
                   return to_outcome(run_blocking(ctx.app, [&] { return delete_library_icon(*db, *id); }));
               }});
}

} // namespace quvix
