#pragma once
// The Claude subscription's usage windows, asked of the Anthropic API's OAuth usage endpoint
// with the token of Claude Code's own sign-in (or of a saved Claude account).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "clients/claude/oauth_credentials.h"
#include "core/codec/json.h"
#include "records/usage_result.h"

namespace quvix::clients::claude {

// The pieces of the usage reply, read by the record codec: an object, or an array of exactly
// as many values as the record has keys (a none given as null). Floats take any JSON number.
// A usage window at the top level of the reply.
struct ApiUsageWindow {
    std::optional<double> utilization;
    std::optional<std::string> resets_at;
};
// A weekly limit of the `limits` list scoped to one model family.
struct ApiScopedUsageWindow {
    double percent = 0;
    std::optional<std::string> resets_at;
};
// `extra_usage`: the paid usage beyond the plan.
struct ApiExtraUsage {
    std::optional<bool> is_enabled;
    std::optional<double> monthly_limit;
    std::optional<double> used_credits;
    std::optional<double> utilization;
    std::optional<std::string> currency;
};

} // namespace quvix::clients::claude

namespace quvix::core::codec {
#define QUVIX_CLAUDE_USAGE_CODEC(T)                                                                                    \
    template <> struct Codec<clients::claude::T> {                                                                     \
        static ReadResult<clients::claude::T> read(const Json& v);                                                     \
        static Json write(const clients::claude::T& r);                                                                \
    };
QUVIX_CLAUDE_USAGE_CODEC(ApiUsageWindow)
QUVIX_CLAUDE_USAGE_CODEC(ApiScopedUsageWindow)
QUVIX_CLAUDE_USAGE_CODEC(ApiExtraUsage)
#undef QUVIX_CLAUDE_USAGE_CODEC
} // namespace quvix::core::codec

namespace quvix::clients::claude {

// 0 five_hour, 1 seven_day, 2 seven_day_fable, 3 seven_day_opus, 4 seven_day_sonnet, 5 others.
int claude_usage_window_rank(std::string_view name);

// One tier per window (the fixed ones, any other window member, the scoped weekly limits
// of the `limits` list), in window rank order, and the extra usage. `queried_at` is stamped.
SubscriptionQuota parse_claude_usage_reply(const Json& reply, std::int64_t queried_at);

// A successful answer, a failed one (a refused token: expired), or an error text when
// nothing usable came back.
std::expected<SubscriptionQuota, std::string> fetch_claude_oauth_usage(const std::string& access_token);

// The answer for credentials as Claude Code's file holds them: an expired token is still
// tried; if the vendor refuses it the answer is the credentials' own verdict.
std::expected<SubscriptionQuota, std::string>
query_claude_subscription_quota(const clients::claude::ClaudeCredentials& credentials);

// Usage that Claude Code cached itself, with the time it fetched it.
struct ClaudeUsageSnapshot {
    Json usage;
    std::int64_t fetched_at_ms = 0;
};
// A snapshot at most 645 seconds old stands in for `kept`; an older one, or none, changes
// nothing. A fetch time in the future counts as fresh.
SubscriptionQuota apply_cached_claude_usage(SubscriptionQuota kept, const std::optional<ClaudeUsageSnapshot>& snapshot,
                                            std::int64_t now_ms);

// Claude Code's own sign-in, with the usage Claude Code cached itself standing in for a
// refused or expired sign-in.
std::expected<SubscriptionQuota, std::string> query_claude_code_quota();

} // namespace quvix::clients::claude
