#include "clients/claude/claude_code_state_commands.h"

#include "app/dispatch.h"
#include "clients/claude/claude_plugin.h"
#include "clients/claude/claude_state_file.h"

namespace quvix::clients::claude {

namespace {

app::CommandOutcome claude_state_optional_text(Result<std::optional<std::string>> text) {
    if (!text) return app::fail_with(text.error());
    if (!*text) return Json(nullptr);
    return Json(std::move(**text));
}

} // namespace

void register_claude_code_state_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"apply_claude_onboarding_skip", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext& ctx) {
                                    return app::to_outcome(app::run_blocking(ctx.app, set_claude_onboarding_skipped));
                                }});
    table.add(app::CommandEntry{"clear_claude_onboarding_skip", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext& ctx) {
                                    return app::to_outcome(app::run_blocking(ctx.app, clear_claude_onboarding_skipped));
                                }});
    table.add(app::CommandEntry{"apply_claude_plugin_config", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto official = ctx.args().get<bool>("official");
                                    if (!official) return app::fail_with(official.error());
                                    return app::to_outcome(app::run_blocking(ctx.app, [official = *official] {
                                        // The official setting needs no placeholder key.
                                        return official ? clear_claude_plugin_api_key() : write_claude_plugin_api_key();
                                    }));
                                }});
    table.add(app::CommandEntry{
        "is_claude_plugin_applied", app::CommandKind::Task, app::CommandInput::Unused, [](app::CommandContext& ctx) {
            return app::to_outcome(app::run_blocking(ctx.app, is_claude_plugin_api_key_applied));
        }});
    table.add(app::CommandEntry{"get_claude_plugin_status", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext& ctx) {
                                    return app::to_outcome(app::run_blocking(ctx.app, get_claude_plugin_config_status));
                                }});
    table.add(app::CommandEntry{
        "read_claude_plugin_config", app::CommandKind::Task, app::CommandInput::Unused, [](app::CommandContext& ctx) {
            return claude_state_optional_text(app::run_blocking(ctx.app, read_claude_plugin_config_text));
        }});
}

} // namespace quvix::clients::claude
