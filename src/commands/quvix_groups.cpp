#include "commands/quvix_groups.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "services/quvix_groups/device_route.h"
#include "services/quvix_groups/group_switch.h"
#include "services/quvix_groups/group_sync.h"

namespace quvix::commands {

namespace {

namespace groups = services::quvix_groups;

app::CommandOutcome quvix_sync_groups(app::CommandContext& ctx) {
    const auto args = ctx.args();
    auto app_id = args.get<std::string>("appId");
    if (!app_id) return app::fail_with(app_id.error());
    auto refresh = args.get_optional<bool>("refreshModels");
    if (!refresh) return app::fail_with(refresh.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return app::to_outcome(Result<Json>(std::unexpected(app::database_not_open())));
    return app::to_outcome(groups::sync_quvix_account_groups(*state, *app_id, refresh->value_or(false)));
}

app::CommandOutcome quvix_switch_group(app::CommandContext& ctx) {
    const auto args = ctx.args();
    auto app_id = args.get<std::string>("appId");
    if (!app_id) return app::fail_with(app_id.error());
    auto group_id = args.get<std::int64_t>("groupId");
    if (!group_id) return app::fail_with(group_id.error());
    auto preference = args.get_optional<CodexAutoPreference>("codexAutoPreference");
    if (!preference) return app::fail_with(preference.error());
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return app::fail_with(app::database_not_open());
    return app::to_outcome(groups::run_quvix_managed_group_switch(*state, *app_id, *group_id, *preference));
}

app::CommandOutcome quvix_recent_route(app::CommandContext& ctx) {
    auto app_id = ctx.args().get<std::string>("appId");
    if (!app_id) return app::fail_with(app_id.error());
    return app::to_outcome(groups::get_quvix_recent_device_route(*app_id));
}

} // namespace

void register_quvix_group_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"sync_quvix_account_groups", app::CommandKind::Task, app::CommandInput::Read,
                                quvix_sync_groups});
    table.add(app::CommandEntry{"switch_quvix_managed_group", app::CommandKind::Task, app::CommandInput::Read,
                                quvix_switch_group});
    table.add(app::CommandEntry{"get_quvix_recent_device_route", app::CommandKind::Task, app::CommandInput::Read,
                                quvix_recent_route});
}

} // namespace quvix::commands
