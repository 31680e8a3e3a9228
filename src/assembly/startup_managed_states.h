#pragma once
// The start-up steps that register the services' managed states: the updater (before the
// stores open), then, once the database is open, the desktop-app manager and the sign-in and
// account managers. A manager that cannot be created is left out with a log line and the
// start goes on; the commands that need it then answer that it is not available.

#include <filesystem>

#include "app/app_state.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::assembly {
// Builds the updater with its built-in configuration and registers the update state; a
// failure is logged and the start goes on without updates.
void register_updater_at_startup(app::Application& app);

// Gives the desktop-app manager its data folder (`desktop-clients` in the data directory) and
// the Codex home, creates its state, runs the recovery of unfinished install transactions
// under the operation lock and registers the recovery summary, then the state. True when the
// state was registered.
bool init_desktop_app_manager(app::Application& app, const std::filesystem::path& data_dir);

// The skill commands' state (an empty table behind its lock).
void register_skill_service_state(app::Application& app);

// The sign-in states the client modules register themselves
// (StartupSteps::register_sign_in_states), in the order of ClientOrder::SignInStates: GitHub
// Copilot's, Codex's, Grok Build's xAI, Antigravity's, Claude's; then the readers those
// sign-ins registered are installed.
void register_account_managers_at_startup(app::Application& app, const app::AppState& state,
                                          const std::filesystem::path& data_dir);

// Points the provider usage queries and the stream check at the readers of the Copilot and xAI
// sign-ins registered in `app` (clients/shared/signin/signed_in_accounts.h); a sign-in that
// registered none keeps the stand-ins' answers.
void install_signed_in_account_readers(app::Application& app);

} // namespace quvix::assembly
