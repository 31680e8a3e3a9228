#include "commands/database.h"

#include "app/dispatch.h"
#include "config/init_status.h"

namespace quvix {

void register_database_commands(CommandTable& table) {
    table.add({"get_init_error", CommandKind::Task, CommandInput::Unused, [](CommandContext&) -> CommandOutcome {
                   auto payload = store::get_init_error_payload();
                   if (!payload) return Json(nullptr);
                   return core::codec::Codec<store::InitErrorPayload>::write(*payload);
               }});
    table.add({"get_migration_result", CommandKind::Task, CommandInput::Unused,
               [](CommandContext&) -> CommandOutcome { return Json(store::take_config_migration_succeeded()); }});
    table.add(
        {"get_skills_migration_result", CommandKind::Task, CommandInput::Unused, [](CommandContext&) -> CommandOutcome {
             auto result = store::take_skills_migration_result();
             if (!result) return Json(nullptr);
             return core::codec::Codec<store::SkillsMigrationResult>::write(*result);
         }});
}

} // namespace quvix
