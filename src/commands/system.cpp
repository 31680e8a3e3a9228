#include "commands/system.h"

#include "app/dispatch.h"
#include "config/paths.h"

namespace quvix {

void register_system_commands(CommandTable& table) {
    // Whether the data directory in effect is the portable one beside the executable.
    // Reads nothing from the call; the file probes run on the blocking pool.
    table.add(CommandEntry{"is_portable_mode", CommandKind::Task, CommandInput::Unused,
                           [](CommandContext& ctx) -> CommandOutcome {
                               return Json(run_blocking(ctx.app, [] { return config::detect_portable_mode(); }));
                           }});
}

} // namespace quvix
