#pragma once
// The hooks through which saving the settings reaches Codex: the official history unify
// migration and the rewrite of the official provider.

namespace quvix::commands {
// Gives save_settings the official history unify migration to run when unification is
// switched on; keeps the other hooks as installed.
void install_codex_history_settings_hook();
// Gives save_settings the official Codex rewrite; keeps the other hooks as installed.
void install_codex_reapply_settings_hook();
} // namespace quvix::commands
