#pragma once
// Commands of the settings page about how Codex stores its sessions.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::codex {
void register_codex_session_commands(app::CommandTable& table);
} // namespace quvix::clients::codex
