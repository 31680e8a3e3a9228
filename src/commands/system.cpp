#include "commands/system.h"

#include "app/dispatch.h"
#include "config/paths.h"

namespace quvix::commands {

void register_system_commands(app::CommandTable& table) {
    // Whether the data directory in effect is the portable one beside the executable.
    // Reads nothing from the call; the file probes run on the blocking pool.
    table.add(app::CommandEntry{"is_portable_mode", app::CommandKind::Task, app::CommandInput::Unused,
                                [](app::CommandContext& ctx) -> app::CommandOutcome {
                                    return Json(
                                        app::run_blocking(ctx.app, [] { return config::detect_portable_mode(); }));
                                }});
}

} // namespace quvix::commands
