#pragma once
// The coding-plan quota behind an API key, as far as the provider usage query needs it.
// The vendor is told from the base URL (or the Zhipu team plan from the script's
// `codingPlanProvider`); the Zhipu, Kimi, MiniMax, ZenMux, OpenCode Go, Volcengine
// (volcengine.h) and CommandCode (command_code.h) plans are asked.
// `query_coding_plan_quota` itself is declared in usage_sources.h.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "records/usage_result.h"

namespace quvix::services::provider::usage {

enum class CodingPlanVendor : std::uint8_t {
    Kimi,
    ZhipuMainland,
    ZhipuInternational,
    MiniMaxMainland,
    MiniMaxInternational,
    ZenMux,
    Volcengine,
    OpenCodeGo,
    CommandCode,
    Unrecognised,
};

CodingPlanVendor detect_coding_plan_vendor(std::string_view base_url);
// "kimi", "zhipu", "minimax", "zenmux", "volcengine", "opencode_go" or "command_code" for the
// vendor behind a base URL; none when it is not recognised.
std::optional<std::string_view> coding_plan_provider_id_for_base_url(std::string_view base_url);
// The URL's host (user information, port and trailing dots dropped, lower-cased) is one of
// `domains` or below one of them. An empty host matches nothing.
bool url_host_matches_domains(std::string_view url, std::initializer_list<std::string_view> domains);

// The standard coding-plan answers, all with tool "coding_plan". A missing input: status
// not_found, the text as error, no query time. A vendor's refusal or unreadable reply:
// status valid. Refused credentials: status expired, credential message "Invalid API key",
// the error "Authentication failed (HTTP <status>)" or the given text. An answer: status
// valid, the vendor's tiers and its plan label as credential message.
SubscriptionQuota coding_plan_quota_not_found(std::string text);
SubscriptionQuota coding_plan_quota_failed(std::string text);
SubscriptionQuota coding_plan_quota_rejected(std::string text);
SubscriptionQuota coding_plan_quota_auth_failed(std::uint16_t status);
SubscriptionQuota coding_plan_quota_unauthorized();
SubscriptionQuota coding_plan_quota_success(std::vector<QuotaTier> tiers, std::optional<std::string> label);

// Kimi's usage reply: a five-hour tier per limit with a `detail`, a weekly one from `usage`.
SubscriptionQuota parse_kimi_usages(const Json& reply);

// The Kimi coding-plan usage of a signed-in account: `api_base` + "/usages" with the
// account's bearer token; a refusal or unreadable reply is a quota with its error.
std::expected<SubscriptionQuota, std::string> query_kimi_coding_plan_usage(const std::string& api_base,
                                                                           const std::string& access_token);

// MiniMax's coding-plan reply: its vendor status, then the "general" model's windows.
SubscriptionQuota parse_minimax_remains(const Json& reply);

// ZenMux's quota reply: dollar-valued five-hour and weekly windows and a plan label.
SubscriptionQuota parse_zenmux_quota(const Json& reply);
// OpenCode Go's usage reply: rolling, weekly and monthly windows.
std::vector<QuotaTier> parse_opencode_go_usage(const Json& reply);

// A reset time as a vendor gives it: whole seconds or milliseconds since the epoch, or text
// passed on as it is; nothing for zero, negatives, fractions and other values.
std::optional<std::string> json_reset_time_text(const Json& value);

// Zhipu's limit list as a five-hour and a weekly tier.
SubscriptionQuota parse_zhipu_quota_limits(const Json& reply);
// The same, and whether the refusal says the key has no coding plan at all.
std::pair<bool, SubscriptionQuota> classify_zhipu_reply(const Json& reply);

// UTC RFC 3339 with "+00:00", milliseconds only when not zero; nothing out of range.
std::optional<std::string> millis_to_rfc3339(std::int64_t millis);

} // namespace quvix::services::provider::usage
