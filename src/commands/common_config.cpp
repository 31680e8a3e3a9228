#include "commands/common_config.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "services/common_config_snippet.h"

namespace quvix {

namespace {

CommandOutcome read_snippet(CommandContext& ctx, std::string_view app) {
    auto& state = ctx.app.state<store::AppState>();
    auto snippet = run_blocking(ctx.app, [&] { return services::read_common_config_snippet(state, app); });
    if (!snippet) return fail_with(snippet.error());
    return *snippet ? Json(**snippet) : Json(nullptr);
}

// Checked before the blocking pool is asked; a refusal answers the message alone.
CommandOutcome store_snippet_command(CommandContext& ctx, const std::string& app, const std::string& snippet) {
    if (auto message = services::validate_common_config_snippet(app, snippet, services::interface_language()))
        return std::unexpected(Json(*message));
    auto& state = ctx.app.state<store::AppState>();
    auto stored = run_blocking(ctx.app, [&] { return services::store_common_config_snippet(state, app, snippet); });
    if (!stored) return fail_with(stored.error());
    return Json(nullptr);
}

} // namespace

void register_common_config_commands(CommandTable& table) {
    table.add(CommandEntry{"set_common_config_snippet", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto app = ctx.args().get<std::string>("appType");
                               if (!app) return fail_with(app.error());
                               auto snippet = ctx.args().get<std::string>("snippet");
                               if (!snippet) return fail_with(snippet.error());
                               return store_snippet_command(ctx, *app, *snippet);
                           }});
    table.add(CommandEntry{"extract_common_config_snippet", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto app = ctx.args().get<std::string>("appType");
                               if (!app) return fail_with(app.error());
                               auto settings_config = ctx.args().get_optional<std::string>("settingsConfig");
                               if (!settings_config) return fail_with(settings_config.error());
                               auto& state = ctx.app.state<store::AppState>();
                               auto snippet = run_blocking(ctx.app, [&] {
                                   return services::extract_common_config_snippet(state, *app, *settings_config);
                               });
                               if (!snippet) return fail_with(snippet.error());
                               return Json(*snippet);
                           }});
    table.add(CommandEntry{"get_common_config_snippet", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto app = ctx.args().get<std::string>("appType");
                               if (!app) return fail_with(app.error());
                               return read_snippet(ctx, *app);
                           }});
    table.add(CommandEntry{"get_claude_common_config_snippet", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome { return read_snippet(ctx, "claude"); }});
    table.add(CommandEntry{"set_claude_common_config_snippet", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto snippet = ctx.args().get<std::string>("snippet");
                               if (!snippet) return fail_with(snippet.error());
                               return store_snippet_command(ctx, "claude", *snippet);
                           }});
}

} // namespace quvix
