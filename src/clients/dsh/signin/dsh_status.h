#pragma once
// The signed-in DeepSeek platform account of DeepSeek Harness: its profile, its wallets and
// the platform's usage and top-up pages (`dsh_account_status`).

#include <expected>
#include <string>

#include "core/codec/json.h"

namespace quvix::clients::dsh::signin {

// `DshAccountStatus`, or the error's display text. The token is sent to the platform only,
// and only when the stored issuer is the platform's own origin.
std::expected<Json, std::string> dsh_account_status();

} // namespace quvix::clients::dsh::signin
