#include "commands/common_config.h"

#include "app/app_state.h"
#include "app/dispatch.h"
#include "services/common_config_snippet.h"

namespace quvix::commands {

namespace {

app::CommandOutcome read_snippet(app::CommandContext& ctx, std::string_view app) {
    auto& state = ctx.app.state<app::AppState>();
    auto snippet = app::run_blocking(ctx.app, [&] { return services::read_common_config_snippet(state, app); });
    if (!snippet) return app::fail_with(snippet.error());
    return *snippet ? Json(**snippet) : Json(nullptr);
}

// Checked before the blocking pool is asked; a refusal answers the message alone.
app::CommandOutcome store_snippet_command(app::CommandContext& ctx, const std::string& app,
                                          const std::string& snippet) {
    if (auto message = services::validate_common_config_snippet(app, snippet, services::interface_language()))
        return std::unexpected(Json(*message));
    auto& state = ctx.app.state<app::AppState>();
    auto stored =
        app::run_blocking(ctx.app, [&] { return services::store_common_config_snippet(state, app, snippet); });
    if (!stored) return app::fail_with(stored.error());
    return Json(nullptr);
}

} // namespace

void register_common_config_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"set_common_config_snippet", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto app = ctx.args().get<std::string>("appType");
                                    if (!app) return app::fail_with(app.error());
                                    auto snippet = ctx.args().get<std::string>("snippet");
                                    if (!snippet) return app::fail_with(snippet.error());
                                    return store_snippet_command(ctx, *app, *snippet);
                                }});
    table.add(app::CommandEntry{"extract_common_config_snippet", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto app = ctx.args().get<std::string>("appType");
                                    if (!app) return app::fail_with(app.error());
                                    auto settings_config = ctx.args().get_optional<std::string>("settingsConfig");
                                    if (!settings_config) return app::fail_with(settings_config.error());
                                    auto& state = ctx.app.state<app::AppState>();
                                    auto snippet = app::run_blocking(ctx.app, [&] {
                                        return services::extract_common_config_snippet(state, *app, *settings_config);
                                    });
                                    if (!snippet) return app::fail_with(snippet.error());
                                    return Json(*snippet);
                                }});
    table.add(app::CommandEntry{"get_common_config_snippet", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto app = ctx.args().get<std::string>("appType");
                                    if (!app) return app::fail_with(app.error());
                                    return read_snippet(ctx, *app);
                                }});
    table.add(
        app::CommandEntry{"get_claude_common_config_snippet", app::CommandKind::Task, app::CommandInput::Read,
                          [](app::CommandContext& ctx) -> app::CommandOutcome { return read_snippet(ctx, "claude"); }});
    table.add(app::CommandEntry{"set_claude_common_config_snippet", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto snippet = ctx.args().get<std::string>("snippet");
                                    if (!snippet) return app::fail_with(snippet.error());
                                    return store_snippet_command(ctx, "claude", *snippet);
                                }});
}

} // namespace quvix::commands
