#pragma once
// CommandCode's plan: credit balances, an optional five-hour and weekly spending window, and
// what the current period has spent, read from four requests to its API (who the key
// belongs to, credits, subscription, usage summary) and turned into coding-plan tiers.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "records/usage_result.h"
#include "services/provider/usage/usage_sources.h"

namespace quvix::services::provider::usage {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// `base` without its trailing "/" + `path`, checked as a URL, then the pairs appended in
// form encoding. The error is "Invalid Command Code endpoint: <cause>".
std::expected<std::string, std::string> build_command_code_url(std::string_view base, std::string_view path,
                                                               const QueryPairs& query);

std::optional<QuotaTier> command_code_window_tier(const Json* window, std::string_view name);
SubscriptionQuota build_command_code_quota(const Json& credits, const Json* subscriptions, const Json& summary);

// The key is sent as it is configured.
std::expected<CodingPlanAnswer, std::string> query_command_code_coding_plan(const std::string& api_key);

} // namespace quvix::services::provider::usage
