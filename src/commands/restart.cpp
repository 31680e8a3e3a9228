#include "commands/restart.h"

#include "app/dispatch.h"
#include "services/exit_preparations.h"
#include "services/restart.h"

namespace quvix::commands {

void register_restart_commands(app::CommandTable& table) {
    // Answers true at once; the restart follows a moment later so the answer reaches the
    // page first. The windows' places are kept before anything of the restart starts.
    table.add(app::CommandEntry{"restart_app", app::CommandKind::Task, app::CommandInput::Read,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    services::save_window_state_before_exit(ctx.app);
                                    ctx.app.tasks().post([] { services::restart_after_delay(); });
                                    return Json(true);
                                }});
}

} // namespace quvix::commands
