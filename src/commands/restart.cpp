#include "commands/restart.h"

#include "app/dispatch.h"
#include "services/restart.h"

namespace quvix {

void register_restart_commands(CommandTable& table) {
    // Answers true at once; the restart follows a moment later so the answer reaches the
    // page first. (The headless shell keeps no window state to save.)
    table.add(
        CommandEntry{"restart_app", CommandKind::Task, CommandInput::Read, [](CommandContext& ctx) -> CommandOutcome {
                         ctx.app.tasks().post([] { shell::restart_after_delay(); });
                         return Json(true);
                     }});
}

} // namespace quvix
