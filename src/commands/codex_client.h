#pragma once
// Commands about Codex clients that run beside this program: acknowledging the notice that
// they are stale, and restarting Codex's managed app-server daemon.

namespace quvix {
class CommandTable;
void register_codex_client_commands(CommandTable& table);
} // namespace quvix
