#include "commands/openclaw.h"

#include "app/dispatch.h"
#include "clients/openclaw/openclaw_providers.h"
#include "clients/openclaw/openclaw_import.h"
#include "app/app_state.h"

namespace quvix {

namespace {

CommandOutcome get_openclaw_live_provider_ids(CommandContext&) {
    auto providers = clients::openclaw::read_openclaw_live_providers();
    if (!providers) return fail_with(providers.error());
    Json ids = Json::array();
    for (auto it = providers->begin(); it != providers->end(); ++it) ids.push_back(it.key());
    return ids;
}

CommandOutcome get_openclaw_live_provider(CommandContext& ctx) {
    auto id = ctx.args().get<std::string>("providerId");
    if (!id) return fail_with(id.error());
    auto providers = clients::openclaw::read_openclaw_live_providers();
    if (!providers) return fail_with(providers.error());
    auto found = providers->find(*id);
    if (found == providers->end()) return Json(nullptr);
    return *found;
}

CommandOutcome import_openclaw_providers_from_live(CommandContext& ctx) {
    auto* state = ctx.app.try_state<store::AppState>();
    if (!state) return std::unexpected(Json("应用状态不可用"));
    std::optional<Result<std::size_t>> count;
    try {
        count = run_blocking(ctx.app, [&] { return clients::openclaw::import_openclaw_live_providers(*state); });
    } catch (const std::exception& e) {
        return std::unexpected(Json(std::string("数据库任务失败: ") + e.what()));
    }
    if (!*count) return fail_with(count->error());
    return Json(**count);
}

} // namespace

void register_openclaw_commands(CommandTable& table) {
    table.add(CommandEntry{"get_openclaw_live_provider_ids", CommandKind::InPlace, CommandInput::Read,
                           get_openclaw_live_provider_ids});
    table.add(CommandEntry{"get_openclaw_live_provider", CommandKind::InPlace, CommandInput::Read,
                           get_openclaw_live_provider});
    table.add(CommandEntry{"import_openclaw_providers_from_live", CommandKind::Task, CommandInput::Read,
                           import_openclaw_providers_from_live});
}

} // namespace quvix
