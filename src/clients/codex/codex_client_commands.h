#pragma once
// Commands about Codex clients that run beside this program: acknowledging the notice that
// they are stale, and restarting Codex's managed app-server daemon.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::codex {
void register_codex_client_commands(app::CommandTable& table);
} // namespace quvix::clients::codex
