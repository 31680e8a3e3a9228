/*
 * Serves the commands that list, fetch and import the providers found in OpenClaw's own
 * configuration. The two lookups read the configuration on each call and return raw JSON, while
 * the import goes through `run_blocking` and returns a count. `register_openclaw_commands` ties
 * each handler to its command name.
 */
#include "clients/openclaw/openclaw_provider_commands.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "clients/openclaw/openclaw_import.h"
#include "clients/openclaw/openclaw_providers.h"

namespace quvix::clients::openclaw {

namespace {

app::CommandOutcome get_openclaw_live_provider_ids(app::CommandContext&) {
    auto providers = read_openclaw_live_providers();
    if (!providers) return app::fail_with(providers.error());
    Json ids = Json::array();
    // Keys are taken without decoding the entries, so an id whose entry does not fit the typed
    // record is listed too.
    for (auto it = providers->begin(); it != providers->end(); ++it) ids.push_back(it.key());
    return ids;
}

app::CommandOutcome get_openclaw_live_provider(app::CommandContext& ctx) {
    auto id = ctx.args().get<std::string>("providerId");
    if (!id) return app::fail_with(id.error());
    auto providers = read_openclaw_live_providers();
    if (!providers) return app::fail_with(providers.error());
    auto found = providers->find(*id);
    // An unknown id is answered with null; errors are kept for a bad argument or a failed read.
    if (found == providers->end()) return Json(nullptr);
    return *found;
}

app::CommandOutcome import_openclaw_providers_from_live(app::CommandContext& ctx) {
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return std::unexpected(Json("应用状态不可用"));
    // Filled inside the `try`; past the `catch` it is always set, since a throw returns early. So
    // `!*count` tests the result, not the optional, and `**count` is the number.
    std::optional<Result<std::size_t>> count;
    try {
        count = app::run_blocking(ctx.app, [&] { return import_openclaw_live_providers(*state); });
    } catch (const std::exception& e) {
        return std::unexpected(Json(std::string("数据库任务失败: ") + e.what()));
    }
    if (!*count) return app::fail_with(count->error());
    return Json(**count);
}

} // namespace

void register_openclaw_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"get_openclaw_live_provider_ids", app::CommandKind::InPlace, app::CommandInput::Read,
                                get_openclaw_live_provider_ids});
    table.add(app::CommandEntry{"get_openclaw_live_provider", app::CommandKind::InPlace, app::CommandInput::Read,
                                get_openclaw_live_provider});
    table.add(app::CommandEntry{"import_openclaw_providers_from_live", app::CommandKind::Task, app::CommandInput::Read,
                                import_openclaw_providers_from_live});
}

} // namespace quvix::clients::openclaw
