#pragma once

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
// The start-up result commands: `get_init_error`, `get_migration_result`,
// `get_skills_migration_result`.
void register_database_commands(app::CommandTable& table);
} // namespace quvix::commands
