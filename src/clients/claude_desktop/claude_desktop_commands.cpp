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

// Every key always written, null where Claude Desktop's library names nothing.
const core::codec::RecordCodec<ClaudeDesktopStatus>& claude_desktop_status_codec() {
    static const core::codec::RecordCodec<ClaudeDesktopStatus> codec = [] {
        using R = ClaudeDesktopStatus;
        core::codec::RecordCodec<R> c("ClaudeDesktopStatus");
        c.required("supported", &R::supported)
            .required("installed", &R::installed)
            .required("configured", &R::configured)
            .optional("appliedId", &R::applied_id)
            .optional("profilePath", &R::profile_path)
            .optional("configLibraryPath", &R::config_library_path)
            .optional("mode", &R::mode)
            .optional("expectedBaseUrl", &R::expected_base_url)
            .optional("actualBaseUrl", &R::actual_base_url);
        return c;
    }();
    return codec;
}

app::CommandOutcome get_claude_desktop_status_command(app::CommandContext& ctx) {
    auto* state = ctx.app.try_state<app::AppState>();
    if (!state) return std::unexpected(Json("应用状态不可用"));
    auto status = read_claude_desktop_status(*state);
    if (!status) return app::fail_with(status.error());
    return claude_desktop_status_codec().write(*status);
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
