#pragma once
// The Claude account manager over `claude_accounts.json` in the data directory, registered as
// a managed state for the account commands (sign-in, switch, quota). The manager is not part
// of this build: creating it fails and start-up registers nothing. The account store itself
// (account_store.h) is read by the shared-layer mirror regardless.

#include <filesystem>
#include <memory>

#include "core/result.h"

namespace quvix::clients::claude::accounts {

// The account service's own manager; defined with it.
class ClaudeAccountManager;

struct ClaudeAccountState {
    std::shared_ptr<ClaudeAccountManager> manager;
};

// Fails in this build with a "not built yet" error.
Result<std::shared_ptr<ClaudeAccountState>> create_claude_account_state(const std::filesystem::path& data_dir);

} // namespace quvix::clients::claude::accounts
