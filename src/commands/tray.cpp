#include "commands/tray.h"

#include "app/dispatch.h"
#include "records/tray_panel_layout.h"
#include "services/tray/tray_actions.h"
#include "services/tray/tray_model.h"
#include "services/tray/tray_panel.h"
#include "services/tray/tray_runtime.h"

namespace quvix {
namespace {

CommandOutcome tray_text_failure(const AppError& error) { return std::unexpected(Json(error.display())); }

} // namespace

void register_tray_commands(CommandTable& table) {
    table.add(CommandEntry{
        "update_tray_menu", CommandKind::Task, CommandInput::Read,
        [](CommandContext& ctx) -> CommandOutcome { return to_outcome(services::tray::update_tray_menu(ctx.app)); }});
    table.add(CommandEntry{"take_tray_navigation", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto nav = services::tray::tray_runtime(ctx.app).take_pending_tray_navigation();
                               return nav ? services::tray::to_json(*nav) : Json(nullptr);
                           }});
    table.add(CommandEntry{"tray_app_page_seen", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto app = ctx.args().get<std::string>("appType");
                               if (!app) return fail_with(app.error());
                               services::tray::mark_tray_app_page_seen(ctx.app, *app);
                               return Json(nullptr);
                           }});
    table.add(CommandEntry{
        "tray_panel_state", CommandKind::Task, CommandInput::Read, [](CommandContext& ctx) -> CommandOutcome {
            auto* state = ctx.app.try_state<store::AppState>();
            if (!state) return tray_text_failure(store::database_not_open());
            auto built = run_blocking(ctx.app, [&] { return services::tray::build_tray_panel_state(ctx.app, *state); });
            if (!built) return tray_text_failure(built.error());
            return std::move(*built);
        }});
    table.add(CommandEntry{"tray_panel_action", CommandKind::Task, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto id = ctx.args().get<std::string>("id");
                               if (!id) return fail_with(id.error());
                               services::tray::run_tray_panel_action(ctx.app, *id);
                               return Json(nullptr);
                           }});
    table.add(CommandEntry{"tray_panel_layout", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto layout = ctx.args().get<PanelLayout>("layout");
                               if (!layout) return fail_with(layout.error());
                               services::tray::apply_tray_panel_layout(ctx.app, *layout);
                               return Json(nullptr);
                           }});
    table.add(CommandEntry{
        "tray_panel_placement", CommandKind::InPlace, CommandInput::Read,
        [](CommandContext& ctx) -> CommandOutcome { return services::tray::tray_panel_placement_json(ctx.app); }});
    table.add(CommandEntry{"tray_panel_hide", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               services::tray::hide_tray_panel(ctx.app);
                               return Json(nullptr);
                           }});
    table.add(CommandEntry{"enter_lightweight_mode", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto r = services::tray::enter_lightweight_mode_now(ctx.app);
                               if (!r) return tray_text_failure(r.error());
                               return Json(nullptr);
                           }});
    table.add(CommandEntry{"exit_lightweight_mode", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto r = services::tray::restore_main_window_from_lightweight(ctx.app);
                               if (!r) return tray_text_failure(r.error());
                               return Json(nullptr);
                           }});
    table.add(CommandEntry{
        "is_lightweight_mode", CommandKind::InPlace, CommandInput::Read,
        [](CommandContext& ctx) -> CommandOutcome { return Json(services::tray::is_lightweight_mode(ctx.app)); }});
}

} // namespace quvix
