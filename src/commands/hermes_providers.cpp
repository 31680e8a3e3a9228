#include "commands/hermes_providers.h"

#include "app/dispatch.h"
#include "clients/hermes/hermes_providers.h"
#include "clients/hermes/hermes_import.h"
#include "app/app_state.h"

namespace quvix {

namespace {

CommandOutcome hermes_cmd_import_from_live(CommandContext& ctx) {
    auto* state = ctx.app.try_state<store::AppState>();
    if (!state) return std::unexpected(Json("应用状态不可用"));
    try {
        auto count = run_blocking(ctx.app, [&] { return clients::hermes::import_hermes_live_providers(*state); });
        if (!count) return fail_with(count.error());
        return Json(*count);
    } catch (const std::exception& e) {
        return std::unexpected(Json(std::string("数据库任务失败: ") + e.what()));
    }
}

} // namespace

void register_hermes_provider_commands(CommandTable& table) {
    table.add(CommandEntry{"get_hermes_live_provider", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto id = ctx.args().get<std::string>("providerId");
                               if (!id) return fail_with(id.error());
                               auto found = clients::hermes::find_hermes_provider_by_key(*id);
                               if (!found) return fail_with(found.error());
                               return *found ? std::move(**found) : Json(nullptr);
                           }});
    table.add(CommandEntry{"get_hermes_live_provider_ids", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext&) -> CommandOutcome {
                               auto map = clients::hermes::read_hermes_live_providers();
                               if (!map) return fail_with(map.error());
                               Json ids = Json::array();
                               for (const auto& entry : *map) ids.push_back(entry.first);
                               return ids;
                           }});
    table.add(CommandEntry{"get_hermes_model_config", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext&) -> CommandOutcome {
                               auto config = clients::hermes::read_hermes_model_config();
                               if (!config) return fail_with(config.error());
                               return *config ? clients::hermes::hermes_model_config_to_json(**config) : Json(nullptr);
                           }});
    table.add(CommandEntry{"import_hermes_providers_from_live", CommandKind::Task, CommandInput::Read,
                           hermes_cmd_import_from_live});
}

} // namespace quvix
