#pragma once
// The Codex (ChatGPT account) sign-in as a managed state of its own: start-up creates the one
// manager over `codex_oauth_auth.json` in the data directory and registers it; commands,
// quota reads and the Codex live write reach it through this state.

#include <filesystem>
#include <memory>
#include <string_view>

#include "services/signin/codex/codex_oauth_manager.h"

namespace quvix::services::signin {

using CodexOAuthManager = codex::CodexOAuthManager;

// Shared by the application's state table, the commands and the background tasks that ask
// for tokens; lives for the whole process.
struct CodexOAuthState {
    static constexpr std::string_view kManagedStateName = "quvix_lib::commands::codex_oauth::CodexOAuthState";
    std::shared_ptr<CodexOAuthManager> manager;
};

// Never fails: a missing or broken store leaves the manager without accounts.
std::shared_ptr<CodexOAuthState> create_codex_oauth_state(const std::filesystem::path& data_dir);

} // namespace quvix::services::signin
