#pragma once
// The labels of the saved accounts the tray names rows after. The tray itself asks a client's
// tray entry for them (TrayTarget::official_account_labels); the Claude client reads its own
// store, and its readers are named here for the tray's callers.

#include "clients/claude/accounts/account_labels.h"

namespace quvix::services::tray {

using clients::claude::accounts::claude_account_label;
using clients::claude::accounts::load_claude_account_labels;

} // namespace quvix::services::tray
