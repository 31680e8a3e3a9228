#pragma once

namespace quvix {
class CommandTable;
// The start-up result commands: `get_init_error`, `get_migration_result`,
// `get_skills_migration_result`.
void register_database_commands(CommandTable& table);
} // namespace quvix
