#pragma once
// How much of an xAI account's Grok credits is used: the Grok web site's billing method,
// spoken as gRPC-web. The reply's schema is not carried; the used share and the renewal
// time are found by field paths and value ranges.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "records/usage_result.h"

namespace quvix::clients::grokbuild {

// Percent escapes with two hexadecimal digits undone; the bytes then read as UTF-8 with
// every invalid sequence replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view text);
// Every trailer frame's "name: value" lines, names lower-cased; a later name wins.
std::map<std::string, std::string> parse_grpc_web_trailers(std::string_view body);

struct GrokBillingUsage {
    std::optional<std::int64_t> reset_at; // Unix seconds
    double percent_used = 0;
};
std::expected<GrokBillingUsage, std::string> parse_grok_billing_reply(std::string_view body, std::int64_t now_seconds);

// A non-zero gRPC status: a failed quota, or an error text for a transient failure.
std::expected<SubscriptionQuota, std::string> classify_grok_grpc_status(std::int64_t code, std::string_view message,
                                                                        std::string_view tool,
                                                                        std::string_view relogin_hint);

// "weekly_limit", "monthly" or "credits" for the days left until renewal.
std::string grok_tier_name(std::optional<std::int64_t> reset_at, std::int64_t now_seconds);

// The credits of the xAI account behind `access_token`: a quota (successful, or failed for a
// refused token or a gRPC status) or an error text for a transient failure. `tool` names the
// quota and `relogin_hint` ends the message of a refused token.
std::expected<SubscriptionQuota, std::string>
query_grok_build_credits(std::string_view access_token, std::string_view tool, std::string_view relogin_hint);

// The Grok Build branch of the subscription quota: the client's own file and the credits.
std::expected<SubscriptionQuota, std::string> query_grok_build_subscription_quota();

} // namespace quvix::clients::grokbuild
