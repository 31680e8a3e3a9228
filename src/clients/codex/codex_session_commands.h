#pragma once
// Commands of the settings page about how Codex stores its sessions.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_codex_session_commands(app::CommandTable& table);
// Gives save_settings the official history unify migration to run when unification is
// switched on; keeps the other hooks as installed.
void install_codex_history_settings_hook();
// Gives save_settings the official Codex rewrite; keeps the other hooks as installed.
void install_codex_reapply_settings_hook();
} // namespace quvix::commands
