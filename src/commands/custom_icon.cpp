#include "commands/custom_icon.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "services/provider/icon/library.h"

namespace quvix::commands {

namespace {

// A job that ends without a result (it threw) answers as a database task that failed to join.
constexpr std::string_view kIconJoinFailure = "数据库任务失败: ";

} // namespace

void register_custom_icon_commands(app::CommandTable& table) {
    using namespace services::provider;
    table.add({"get_custom_icons", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   auto db_handle = app::require_database(ctx);
                   if (!db_handle) return app::fail_with(db_handle.error());
                   auto* db = *db_handle;
                   return app::run_blocking_command(ctx.app, kIconJoinFailure, [db]() -> app::CommandOutcome {
                       auto icons = icon::load_icon_library(*db);
                       if (!icons) return app::fail_with(icons.error());
                       Json out = Json::array();
                       for (auto& icon : *icons) out.push_back(std::move(icon));
                       return out;
                   });
               }});
    table.add({"add_custom_icon", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   auto name = ctx.args().get<std::string>("name");
                   if (!name) return app::fail_with(name.error());
                   auto data = ctx.args().get<std::string>("data");
                   if (!data) return app::fail_with(data.error());
                   auto db_handle = app::require_database(ctx);
                   if (!db_handle) return app::fail_with(db_handle.error());
                   auto* db = *db_handle;
                   return app::run_blocking_command(ctx.app, kIconJoinFailure, [&]() -> app::CommandOutcome {
                       auto added = icon::add_library_icon(*db, *name, *data);
                       if (!added) return app::fail_with(added.error());
                       return icon::add_custom_icon_result_to_json(*added);
                   });
               }});
    table.add({"rename_custom_icon", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   auto id = ctx.args().get<std::string>("id");
                   if (!id) return app::fail_with(id.error());
                   auto name = ctx.args().get<std::string>("name");
                   if (!name) return app::fail_with(name.error());
                   auto db_handle = app::require_database(ctx);
                   if (!db_handle) return app::fail_with(db_handle.error());
                   auto* db = *db_handle;
                   return app::run_blocking_command(ctx.app, kIconJoinFailure, [&] {
                       return app::to_outcome(icon::rename_library_icon(*db, *id, *name));
                   });
               }});
    table.add({"delete_custom_icon", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   auto id = ctx.args().get<std::string>("id");
                   if (!id) return app::fail_with(id.error());
                   auto db_handle = app::require_database(ctx);
                   if (!db_handle) return app::fail_with(db_handle.error());
                   auto* db = *db_handle;
                   return app::run_blocking_command(
                       ctx.app, kIconJoinFailure, [&] { return app::to_outcome(icon::delete_library_icon(*db, *id)); });
               }});
}

} // namespace quvix::commands
