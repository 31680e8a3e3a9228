#pragma once
// The GitHub Copilot accounts this program is signed in to, as far as matching the CLI's own
// signed-in account needs them. The command asks the sign-in manager for its accounts; the
// direct reader of the store file serves callers without a manager.

#include <filesystem>
#include <functional>
#include <vector>

#include "clients/copilot/copilot_files.h"

namespace quvix::clients::copilot {

// The accounts of `copilot_auth.json` in the data directory, in the order the account list
// shows them (the default account first, then the most recently signed in, then by login).
// A missing, unreadable or old single-account store has none.
std::vector<StoredGithubAccount> read_stored_github_accounts(const std::filesystem::path& data_dir);

// The command's answer: null when the CLI is not signed in, else the CLI's account matched
// with the stored ones.
Json copilot_cli_signed_in_account_json(const std::filesystem::path& data_dir);
// The same with the accounts of the sign-in manager, in its list order; `list_accounts` runs
// only when the CLI has a signed-in account.
Json copilot_cli_signed_in_account_json(const std::function<std::vector<StoredGithubAccount>()>& list_accounts);

} // namespace quvix::clients::copilot
