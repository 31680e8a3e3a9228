#pragma once
// The saved Claude accounts as the tray names them: a provider bound to one shows the
// account's label as its detail. Only the labels are read from the account store.

#include <filesystem>
#include <map>
#include <string>

#include "core/codec/json.h"

namespace quvix::clients::claude::accounts {

// The label of a saved Claude account: its e-mail address, else its organisation's name,
// else "Claude (" with the first six characters of its id and ")".
std::string claude_account_label(const std::string& id, const Json& account);

// Account id to label, from `claude_accounts.json` in `data_dir`. A missing store has no
// accounts; an unreadable or malformed one is logged and read as empty.
std::map<std::string, std::string> load_claude_account_labels(const std::filesystem::path& data_dir);

} // namespace quvix::clients::claude::accounts
