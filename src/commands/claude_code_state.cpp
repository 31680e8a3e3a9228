#include "commands/claude_code_state.h"

#include "app/dispatch.h"
#include "clients/claude/claude_plugin.h"
#include "clients/claude/claude_state_file.h"

namespace quvix {

namespace {

CommandOutcome claude_state_optional_text(Result<std::optional<std::string>> text) {
    if (!text) return fail_with(text.error());
    if (!*text) return Json(nullptr);
    return Json(std::move(**text));
}

} // namespace

void register_claude_code_state_commands(CommandTable& table) {
    table.add(
        CommandEntry{"apply_claude_onboarding_skip", CommandKind::Task, CommandInput::Unused, [](CommandContext& ctx) {
                         return to_outcome(run_blocking(ctx.app, clients::claude::set_claude_onboarding_skipped));
                     }});
    table.add(
        CommandEntry{"clear_claude_onboarding_skip", CommandKind::Task, CommandInput::Unused, [](CommandContext& ctx) {
                         return to_outcome(run_blocking(ctx.app, clients::claude::clear_claude_onboarding_skipped));
                     }});
    table.add(CommandEntry{
        "apply_claude_plugin_config", CommandKind::Task, CommandInput::Read, [](CommandContext& ctx) -> CommandOutcome {
            auto official = ctx.args().get<bool>("official");
            if (!official) return fail_with(official.error());
            return to_outcome(run_blocking(ctx.app, [official = *official] {
                // The official setting needs no placeholder key.
                return official ? clients::claude::clear_claude_plugin_api_key()
                                : clients::claude::write_claude_plugin_api_key();
            }));
        }});
    table.add(
        CommandEntry{"is_claude_plugin_applied", CommandKind::Task, CommandInput::Unused, [](CommandContext& ctx) {
                         return to_outcome(run_blocking(ctx.app, clients::claude::is_claude_plugin_api_key_applied));
                     }});
    table.add(
        CommandEntry{"get_claude_plugin_status", CommandKind::Task, CommandInput::Unused, [](CommandContext& ctx) {
                         return to_outcome(run_blocking(ctx.app, clients::claude::get_claude_plugin_config_status));
                     }});
    table.add(CommandEntry{
        "read_claude_plugin_config", CommandKind::Task, CommandInput::Unused, [](CommandContext& ctx) {
            return claude_state_optional_text(run_blocking(ctx.app, clients::claude::read_claude_plugin_config_text));
        }});
}

} // namespace quvix
