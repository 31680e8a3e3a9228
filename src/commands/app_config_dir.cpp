#include "commands/app_config_dir.h"

#include "app/dispatch.h"
#include "config/app_config_dir_override.h"
#include "config/paths.h"

namespace quvix::commands {

void register_app_config_dir_commands(app::CommandTable& table) {
    // `path` (string or null): store it, or with null/blanks remove it; answers true.
    table.add(app::CommandEntry{"set_app_config_dir_override", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto path = ctx.args().get_optional<std::string>("path");
                                    if (!path) return app::fail_with(path.error());
                                    auto r = app::run_blocking(ctx.app, [&] {
                                        return config::set_app_config_dir_override_in_store(
                                            *path ? std::optional<std::string_view>(**path) : std::nullopt);
                                    });
                                    if (!r) return app::fail_with(r.error());
                                    return Json(true);
                                }});
    // The override in effect (expanded, existing), or null; refreshes the slot on the way.
    table.add(app::CommandEntry{"get_app_config_dir_override", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto dir = app::run_blocking(
                                        ctx.app, [] { return config::refresh_app_config_dir_override(); });
                                    if (!dir) return Json(nullptr);
                                    return Json(config::path_to_text(*dir));
                                }});
}

} // namespace quvix::commands
