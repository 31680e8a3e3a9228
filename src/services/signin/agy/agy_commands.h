#pragma once
// The Antigravity account commands that answer on every platform: the quota of an account
// and whether the client is running. On macOS the quota of a stored account comes from
// Google (the client's current account when no id is given). Elsewhere the client's sign-in
// cannot be read, so the quota is the command-line client's own usage report and no stored
// account plays a part.

#include <expected>
#include <string>

#include "records/usage_result.h"

namespace quvix::services::signin::agy {

struct AgyAccountState;

// `accountId` does not change the answer off macOS (the client reports its own sign-in); an
// empty one names no account.
std::expected<quvix::SubscriptionQuota, std::string> query_agy_quota(const AgyAccountState* state,
                                                                     const std::string& account_id);
// Whether the Antigravity client is running; the check answers false on every platform.
bool agy_account_is_running();

} // namespace quvix::services::signin::agy
