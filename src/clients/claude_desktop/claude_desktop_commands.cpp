#include "clients/claude_desktop/claude_desktop_commands.h"

#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "clients/claude_desktop/claude_desktop_import.h"
#include "clients/claude_desktop/gateway_config.h"
#include "clients/shared/blocking_command.h"
#include "records/provider.h"

namespace quvix::clients::claude_desktop {

namespace {

Json claude_desktop_optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

app::CommandOutcome get_claude_desktop_status_command(app::CommandContext& ctx) {
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return std::unexpected(Json("应用状态不可用"));
    auto status = read_claude_desktop_status(*state);
    if (!status) return app::fail_with(status.error());
    Json out = Json::object();
    out["supported"] = status->supported;
    out["installed"] = status->installed;
    out["configured"] = status->configured;
    out["appliedId"] = claude_desktop_optional_text(status->applied_id);
    out["profilePath"] = claude_desktop_optional_text(status->profile_path);
    out["configLibraryPath"] = claude_desktop_optional_text(status->config_library_path);
    out["mode"] = status->mode ? Json(std::string(to_string(*status->mode))) : Json(nullptr);
    out["expectedBaseUrl"] = claude_desktop_optional_text(status->expected_base_url);
    out["actualBaseUrl"] = claude_desktop_optional_text(status->actual_base_url);
    return out;
}

app::CommandOutcome import_claude_desktop_providers_from_claude(app::CommandContext& ctx) {
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return std::unexpected(Json("应用状态不可用"));
    return shared::provider_import_outcome(ctx, [&] { return import_claude_desktop_providers_command(*state); });
}

} // namespace

void register_claude_desktop_commands(app::CommandTable& table) {
    table.add({"get_claude_desktop_status", app::CommandKind::Task, app::CommandInput::Read,
               get_claude_desktop_status_command});
    table.add(app::CommandEntry{"import_claude_desktop_providers_from_claude", app::CommandKind::Task,
                                app::CommandInput::Read, import_claude_desktop_providers_from_claude});
}

} // namespace quvix::clients::claude_desktop
