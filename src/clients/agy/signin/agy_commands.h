#pragma once
// The Antigravity account commands that answer on every platform: the quota of an account
// and whether the client is running. On macOS the quota of a stored account comes from
// Google (the client's current account when no id is given). Elsewhere the client's sign-in
// cannot be read, so the quota is the command-line client's own usage report and no stored
// account plays a part.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "records/provider.h"
#include "records/usage_result.h"

namespace quvix::clients::agy::signin {

struct AgyAccountState;

// `account_id` does not change the answer off macOS (the client reports its own sign-in). None
// asks for the account the client is signed in with; any text, the empty one included, names
// a stored account.
std::expected<quvix::SubscriptionQuota, std::string> query_agy_quota(const AgyAccountState* state,
                                                                     const std::optional<std::string>& account_id);
// Whether the Antigravity client is running; the check answers false on every platform.
bool agy_account_is_running();

// From now on the subscription quota of the tool "agy" (page, provider cards, tray) is
// `query_agy_quota` without an account: on macOS the client's current account at Google.
// Only a weak hold is kept, so the state still goes with the application.
void install_agy_sign_in_quota(const std::shared_ptr<AgyAccountState>& state);
// The subscription quota of agy's own sign-in: `query_agy_quota` of the installed state
// without an account; before one is installed (or once it is gone), the command-line
// client's own usage report.
std::expected<quvix::SubscriptionQuota, std::string> agy_sign_in_quota();

// The sign-in provider key of a card's Antigravity account binding.
inline constexpr std::string_view kAgyAuthProvider = "agy_oauth";

// Before an official Antigravity card's terminal starts: a card bound to a stored account (a
// non-blank id) makes that account agy's sign-in first where the client's sign-in can be
// written (macOS); the switch's error is returned and the terminal must not start, since agy
// would run with another account. Elsewhere the binding is ignored with an information line
// and nothing is looked up. Any other card does nothing.
Result<void> apply_agy_card_binding(const AgyAccountState* state, const quvix::Provider& provider);

} // namespace quvix::clients::agy::signin
