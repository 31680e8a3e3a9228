#pragma once
// Claude Code's own sign-in, borrowed to ask for the subscription's usage: the OAuth entry of
// `.credentials.json` in its configuration folder, judged (valid, expired, refresh pending,
// missing, broken) but never refreshed or written: Claude Code renews its token itself the
// next time it runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "records/usage_result.h"

namespace quvix::clients::claude {

struct ClaudeCredentials {
    std::optional<std::string> token;
    quvix::CredentialStatus status = quvix::CredentialStatus::NotFound;
    std::optional<std::string> message;
    bool operator==(const ClaudeCredentials&) const = default;
};

// Whether a time stamp of the file (seconds or milliseconds since the epoch, or an RFC 3339
// text with or without an offset) names a moment before `now_seconds`. Other values never
// expire.
bool claude_expiry_passed(const Json& value, std::int64_t now_seconds);

// Judges the text of a credentials file (the live one or a saved account's copy).
ClaudeCredentials parse_claude_credentials(std::string_view text, std::int64_t now_seconds);
// Reads the live file; a missing file is `not_found`, never an error.
ClaudeCredentials read_claude_credentials();

// The plan of a sign-in: `subscriptionType` and `rateLimitTier` of `claudeAiOauth`, trimmed,
// an empty one counting as absent.
struct ClaudeSubscriptionInfo {
    std::optional<std::string> subscription_type;
    std::optional<std::string> rate_limit_tier;
    bool operator==(const ClaudeSubscriptionInfo&) const = default;
};
ClaudeSubscriptionInfo read_claude_subscription_info(const Json& credentials);

} // namespace quvix::clients::claude
