#include "commands/tray.h"

#include "app/dispatch.h"
#include "records/tray_panel_layout.h"
#include "services/tray/tray_actions.h"
#include "services/tray/tray_model.h"
#include "services/tray/tray_panel.h"
#include "services/tray/tray_runtime.h"

namespace quvix::commands {
namespace {

app::CommandOutcome tray_text_failure(const AppError& error) { return std::unexpected(Json(error.display())); }

} // namespace

void register_tray_commands(app::CommandTable& table) {
    table.add(app::CommandEntry{"update_tray_menu", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    return app::to_outcome(services::tray::update_tray_menu(ctx.app));
                                }});
    table.add(app::CommandEntry{"take_tray_navigation", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto nav = services::tray::tray_runtime(ctx.app).take_pending_tray_navigation();
                                    return nav ? services::tray::to_json(*nav) : Json(nullptr);
                                }});
    table.add(app::CommandEntry{"tray_app_page_seen", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto app = ctx.args().get<std::string>("appType");
                                    if (!app) return app::fail_with(app.error());
                                    services::tray::mark_tray_app_page_seen(ctx.app, *app);
                                    return Json(nullptr);
                                }});
    table.add(app::CommandEntry{"tray_panel_state", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto* state = ctx.app.try_state<app::AppState>();
                                    if (!state) return tray_text_failure(app::database_not_open());
                                    auto built = app::run_blocking(ctx.app, [&] {
                                        return services::tray::build_tray_panel_state(ctx.app, *state);
                                    });
                                    if (!built) return tray_text_failure(built.error());
                                    return core::codec::Codec<services::tray::TrayPanelState>::write(*built);
                                }});
    table.add(app::CommandEntry{"tray_panel_action", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto id = ctx.args().get<std::string>("id");
                                    if (!id) return app::fail_with(id.error());
                                    services::tray::run_tray_panel_action(ctx.app, *id);
                                    return Json(nullptr);
                                }});
    table.add(app::CommandEntry{"tray_panel_layout", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto layout = ctx.args().get<PanelLayout>("layout");
                                    if (!layout) return app::fail_with(layout.error());
                                    services::tray::apply_tray_panel_layout(ctx.app, *layout);
                                    return Json(nullptr);
                                }});
    table.add(app::CommandEntry{"tray_panel_placement", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    return services::tray::tray_panel_placement_json(ctx.app);
                                }});
    table.add(app::CommandEntry{"tray_panel_hide", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    services::tray::hide_tray_panel(ctx.app);
                                    return Json(nullptr);
                                }});
    table.add(app::CommandEntry{"enter_lightweight_mode", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto r = services::tray::enter_lightweight_mode_now(ctx.app);
                                    if (!r) return tray_text_failure(r.error());
                                    return Json(nullptr);
                                }});
    table.add(app::CommandEntry{"exit_lightweight_mode", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    auto r = services::tray::restore_main_window_from_lightweight(ctx.app);
                                    if (!r) return tray_text_failure(r.error());
                                    return Json(nullptr);
                                }});
    table.add(app::CommandEntry{"is_lightweight_mode", app::CommandKind::InPlace, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    return Json(services::tray::is_lightweight_mode(ctx.app));
                                }});
}

} // namespace quvix::commands
