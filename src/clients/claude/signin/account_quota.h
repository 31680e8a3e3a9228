#pragma once
// `get_claude_account_quota`: the subscription usage of one stored Claude account, read with
// the sign-in where it lives now (Claude Code's default folder when the account is the one
// signed in there, else the account's own folder), with the account's plan attached and the
// answer kept in the usage cache.

#include <expected>
#include <string>
#include <string_view>

#include "core/codec/json.h"

namespace quvix::app {
struct AppState;
} // namespace quvix::app

namespace quvix::services::signin::claude {

std::expected<Json, std::string> get_claude_account_quota(const app::AppState& state, std::string_view account_id);

} // namespace quvix::services::signin::claude
