#include "commands/env.h"

#include "app/dispatch.h"
#include "services/env_conflicts.h"

namespace quvix {

namespace env = services::env_conflicts;

void register_env_commands(CommandTable& table) {
    // Both run in place in the dispatcher; their error is the text alone.
    table.add(CommandEntry{"delete_env_vars", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto conflicts = ctx.args().get<std::vector<env::EnvConflict>>("conflicts");
                               if (!conflicts) return fail_with(conflicts.error());
                               auto r = env::delete_env_vars_with_backup(platform::system_registry(), *conflicts);
                               if (!r) return fail_with(r.error());
                               return core::codec::Codec<env::BackupInfo>::write(*r);
                           }});
    table.add(CommandEntry{"restore_env_backup", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto path = ctx.args().get<std::string>("backupPath");
                               if (!path) return fail_with(path.error());
                               auto r = env::restore_env_vars_from_backup(platform::system_registry(), *path);
                               if (!r) return fail_with(r.error());
                               return Json(nullptr);
                           }});
}

} // namespace quvix
