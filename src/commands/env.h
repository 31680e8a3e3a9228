#pragma once
// Commands that delete conflicting environment variables and restore them from a backup.

namespace quvix {
class CommandTable;
void register_env_commands(CommandTable& table);
} // namespace quvix
