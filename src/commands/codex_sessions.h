#pragma once
// Commands of the settings page about how Codex stores its sessions.

namespace quvix {
class CommandTable;
void register_codex_session_commands(CommandTable& table);
} // namespace quvix
