#include "commands/env.h"

#include "app/dispatch.h"
#include "services/env_conflicts.h"

namespace quvix {

namespace env = services::env_conflicts;

void register_env_commands(CommandTable& table) {
    // All three run in place in the dispatcher; their error is the text alone.
    table.add(CommandEntry{"check_env_conflicts", CommandKind::InPlace, CommandInput::Read,
                           [](CommandContext& ctx) -> CommandOutcome {
                               auto app = ctx.args().get<std::string>("app");
                               if (!app) return fail_with(app.error());
                               Json out = Json::array();
                               for (const auto& c : env::find_env_conflicts(platform::system_registry(), *app))
                                   out.push_back(core::codec::Codec<env::EnvConflict>::write(c));
                               return out;
                           }});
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
