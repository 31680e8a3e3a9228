#include "clients/hermes/hermes_provider_commands.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "clients/hermes/hermes_import.h"
#include "clients/hermes/hermes_providers.h"

namespace quvix::clients::hermes {

namespace {

app::CommandOutcome hermes_cmd_import_from_live(app::CommandContext& ctx) {
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return std::unexpected(Json("应用状态不可用"));
    try {
        auto count = app::run_blocking(ctx.app, [&] { return import_hermes_live_providers(*state); });
        if (!count) return app::fail_with(count.error());
        return Json(*count);
    } catch (const std::exception& e) {
        return std::unexpected(Json(std::string("数据库任务失败: ") + e.what()));
    }
}

} // namespace

void register_hermes_provider_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"get_hermes_live_provider", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto id = ctx.args().get<std::string>("providerId");
                                    if (!id) return app::fail_with(id.error());
                                    auto found = find_hermes_provider_by_key(*id);
                                    if (!found) return app::fail_with(found.error());
                                    return *found ? std::move(**found) : Json(nullptr);
                                }});
    table.add(app::CommandEntry{"get_hermes_live_provider_ids", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    auto map = read_hermes_live_providers();
                                    if (!map) return app::fail_with(map.error());
                                    Json ids = Json::array();
                                    for (const auto& entry : *map) ids.push_back(entry.first);
                                    return ids;
                                }});
    table.add(app::CommandEntry{"get_hermes_model_config", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext&) -> app::CommandOutcome {
                                    auto config = read_hermes_model_config();
                                    if (!config) return app::fail_with(config.error());
                                    return *config ? hermes_model_config_to_json(**config) : Json(nullptr);
                                }});
    table.add(app::CommandEntry{"import_hermes_providers_from_live", app::CommandKind::Task, app::CommandInput::Read,
                                hermes_cmd_import_from_live});
}

} // namespace quvix::clients::hermes
