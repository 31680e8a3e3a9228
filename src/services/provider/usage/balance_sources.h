#pragma once
// Account balances at the vendors that publish one for an API key (DeepSeek, StepFun,
// SiliconFlow in both editions, OpenRouter, Novita AI) and the Zhipu account balance. The
// provider's base URL only tells which vendor it is; the balance is always asked at the
// vendor's own fixed endpoint, so a key is never sent to whatever host the base URL names.

#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "services/provider/usage/usage_sources.h"

namespace quvix::services::provider::usage {

enum class BalanceVendor : std::uint8_t {
    DeepSeek,
    StepFun,
    SiliconFlowMainland,
    SiliconFlowInternational,
    OpenRouter,
    Novita,
};

// The vendor whose API host the lower-cased base URL contains; the first match in the
// order of the enumeration wins.
std::optional<BalanceVendor> classify_balance_host(std::string_view base_url);

// The failed result of a refused key: "Authentication failed (HTTP 401 Unauthorized)" as the
// error and as the message of one invalid row.
UsageQueryResult balance_http_error_result(std::uint16_t status);

// Readers of the vendors' replies.
UsageQueryResult parse_deepseek_balance(const Json& reply);
UsageQueryResult parse_stepfun_balance(const Json& reply);
UsageQueryResult parse_openrouter_credits(const Json& reply);
UsageQueryResult parse_novita_balance(const Json& reply);
UsageQueryResult parse_zhipu_balance(const Json& reply, bool mainland);

SourceResult query_siliconflow_balance(std::string_view api_key, bool mainland);

} // namespace quvix::services::provider::usage
