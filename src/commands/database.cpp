#include "commands/database.h"

#include "app/dispatch.h"
#include "config/init_status.h"

namespace quvix::commands {

void register_database_commands(app::CommandTable& table) {
    table.add({"get_init_error", app::CommandKind::Task, app::CommandInput::Unused,
               [](app::CommandContext&) -> app::CommandOutcome {
                   auto payload = config::get_init_error_payload();
                   if (!payload) return Json(nullptr);
                   return core::codec::Codec<config::InitErrorPayload>::write(*payload);
               }});
    table.add(
        {"get_migration_result", app::CommandKind::Task, app::CommandInput::Unused,
         [](app::CommandContext&) -> app::CommandOutcome { return Json(config::take_config_migration_succeeded()); }});
    table.add({"get_skills_migration_result", app::CommandKind::Task, app::CommandInput::Unused,
               [](app::CommandContext&) -> app::CommandOutcome {
                   auto result = config::take_skills_migration_result();
                   if (!result) return Json(nullptr);
                   return core::codec::Codec<config::SkillsMigrationResult>::write(*result);
               }});
}

} // namespace quvix::commands
