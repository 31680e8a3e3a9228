#pragma once
// The Antigravity account manager over `agy_accounts.json` in the data directory, registered
// as a managed state for the sign-in and account commands. The sign-in service is not part of
// this build: creating the manager fails and start-up registers nothing.

#include <filesystem>
#include <memory>

#include "core/result.h"

namespace quvix::services::agy_account {

// The sign-in service's own manager; defined with it.
class AgyAccountManager;

struct AgyAccountState {
    std::shared_ptr<AgyAccountManager> manager;
};

// Fails in this build with a "not built yet" error.
Result<std::shared_ptr<AgyAccountState>> create_agy_account_state(const std::filesystem::path& data_dir);

} // namespace quvix::services::agy_account
