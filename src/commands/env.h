#pragma once
// Commands that delete conflicting environment variables and restore them from a backup.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_env_commands(app::CommandTable& table);
} // namespace quvix::commands
