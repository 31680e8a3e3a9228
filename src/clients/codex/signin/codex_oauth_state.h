#pragma once
// The Codex (ChatGPT account) sign-in as a managed state of its own: start-up creates the one
// manager over `codex_oauth_auth.json` in the data directory and registers it; commands,
// quota reads and the Codex live write reach it through this state.

#include <filesystem>
#include <memory>
#include <string_view>

#include "app/app_state.h"
#include "clients/codex/signin/codex_oauth_manager.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::clients::codex::signin {

// Shared by the application's state table, the commands and the background tasks that ask
// for tokens; lives for the whole process.
struct CodexOAuthState {
    static constexpr std::string_view kManagedStateName = "quvix_lib::commands::codex_oauth::CodexOAuthState";
    std::shared_ptr<CodexOAuthManager> manager;
};

// Never fails: a missing or broken store leaves the manager without accounts.
std::shared_ptr<CodexOAuthState> create_codex_oauth_state(const std::filesystem::path& data_dir);

// The application state's manager, over the store in `data_dir`.
void add_codex_oauth_to_app_state(app::AppState& state, const std::filesystem::path& data_dir);
// The state the commands are handed, with the manager the application state holds (a new one
// when it holds none); the bound accounts' quota asks it for tokens from now on.
void register_codex_oauth_state(app::Application& app, const app::AppState& state,
                                const std::filesystem::path& data_dir);
// Saves again when the store's last save failed.
void flush_codex_oauth_state(app::Application& app);

} // namespace quvix::clients::codex::signin
