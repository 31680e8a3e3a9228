#pragma once
// `get_claude_account_quota`: the subscription usage of one stored Claude account, read with
// the sign-in where it lives now (Claude Code's default folder when the account is the one
// signed in there, else the account's own folder), with the account's plan attached and the
// answer kept in the usage cache. Below it, the quota of a saved account as the tray asks it:
// its saved credentials first, then the usage Claude Code cached for it.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "clients/claude/claude_quota.h"
#include "clients/claude/oauth_credentials.h"
#include "core/codec/json.h"
#include "records/usage_result.h"

namespace quvix::app {
struct AppState;
} // namespace quvix::app

namespace quvix::clients::claude::signin {

std::expected<Json, std::string> get_claude_account_quota(const app::AppState& state, std::string_view account_id);

// Where the quota of a saved account is read.
struct ClaudeAccountQuotaSources {
    // The saved credentials of an account (none for an unknown account or one without saved
    // credentials), or the store's error text.
    std::function<std::expected<std::optional<ClaudeCredentials>, std::string>(std::string_view key)> credentials;
    // After a refused token: the usage Claude Code cached for the account once its `/usage`
    // probe ran in the account's folder; none when there is none for this account.
    std::function<std::optional<ClaudeUsageSnapshot>(std::string_view key)> cached_usage;
};

// The account store of the data directory, and the probe run in the account's own folder.
ClaudeAccountQuotaSources saved_claude_account_quota_sources();

// The quota of the saved Claude account `key` (trimmed): not found for an unknown account or
// one without saved credentials; its own token asked first; after a refused or expired token,
// the usage Claude Code cached for it when that is at most 645 seconds old. An error text when
// the account store cannot be read or the vendor gave nothing usable.
std::expected<SubscriptionQuota, std::string> query_claude_account_quota(const ClaudeAccountQuotaSources& sources,
                                                                         std::string_view key);

} // namespace quvix::clients::claude::signin
