#pragma once
// Every change to `claude_accounts.json` (adding, re-planning, signing out, removing) runs
// here, under one process-wide store lock held across the load-modify-save, so two writers
// never lose each other's change. A file that cannot be read or parsed (a duplicate key, a
// wrong type) is moved aside as "<name>.broken-<local time>.bak" before anything is saved,
// so the accounts it lists can be recovered by hand; when it cannot be moved, changes are
// refused until the next start. Saves are durable and owner-only.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "clients/claude/accounts/account_store.h"
#include "core/result.h"

namespace quvix::clients::claude::signin {

using clients::claude::accounts::AccountData;
using clients::claude::accounts::StoreFile;

struct ClaudePlanInfo {
    std::optional<std::string> subscription_type;
    std::optional<std::string> rate_limit_tier;
    bool operator==(const ClaudePlanInfo&) const = default;
};

// The process-wide store lock. A holder that threw leaves it usable (std::mutex unlocks in
// the guard's destructor).
std::mutex& claude_account_store_lock();

// Loads the store for a change: the caller holds the store lock. A damaged file is set aside
// and the change starts from the empty store; a file that could not be set aside is an error.
Result<StoreFile> load_claude_accounts_for_change(const std::filesystem::path& data_dir);
// The caller holds the store lock and loaded through `load_claude_accounts_for_change`.
Result<void> save_claude_accounts_changed(const std::filesystem::path& data_dir, const StoreFile& store);

// Load, change, save under the store lock. `change` answers whether it changed anything;
// an unchanged store is not written.
Result<void> change_claude_accounts(const std::filesystem::path& data_dir,
                                    const std::function<Result<bool>(StoreFile&)>& change);

// Records the plan and tier last seen in an account's credentials when they changed; a
// plan info without a subscription type changes nothing. Never fails: a failed save is logged.
void update_claude_account_profile(const std::filesystem::path& data_dir, std::string_view key,
                                   const ClaudePlanInfo& plan);

} // namespace quvix::clients::claude::signin
