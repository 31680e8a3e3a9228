#pragma once
// The vendor-side sources of a provider's usage other than its own script: vendor
// balances, coding-plan quotas, the Copilot premium-request quota, the clients' own
// subscription quotas and xAI credits. Each belongs to the area that signs in to or talks
// with that vendor; the usage query reaches them only through these functions. Areas that
// are not built yet answer a clear "not supported yet" error here rather than a made-up
// quota, so the page shows why nothing came back.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "clients/shared/signin/signed_in_accounts.h"
#include "records/quota_answer.h"
#include "records/usage_result.h"

namespace quvix::services::provider::usage {

using SourceResult = std::expected<UsageQueryResult, std::string>;

// Vendor balance at the vendor's own balance endpoint.
SourceResult query_provider_balance(std::string_view base_url, std::string_view api_key);
// The Zhipu account balance, asked when the key has no coding plan.
SourceResult query_zhipu_account_balance(std::string_view base_url, std::string_view api_key);

struct CodingPlanQuery {
    std::string base_url;
    std::string api_key;
    std::optional<std::string> access_key_id;
    std::optional<std::string> secret_access_key;
    std::optional<std::string> coding_plan_provider;
    std::optional<std::string> team_organization_id;
    std::optional<std::string> team_project_id;
};
// The Zhipu account behind the key has no coding plan: the quota says why.
struct NoCodingPlan {
    SubscriptionQuota quota;
};
using CodingPlanAnswer = std::variant<SubscriptionQuota, NoCodingPlan>;
std::expected<CodingPlanAnswer, std::string> query_coding_plan_quota(const CodingPlanQuery& query);

// The Copilot premium-request quota of one signed-in GitHub account.
using CopilotUsage = clients::shared::signin::CopilotUsage;
// The account the Copilot sign-in store would use when a provider binds none: its default
// account when that still exists, else its fallback account.
std::optional<std::string> default_copilot_account_id();
// The error is the Copilot error's display text.
std::expected<CopilotUsage, std::string> fetch_copilot_usage(std::string_view account_id);

// xAI sign-in: the usable default account, else the fallback account.
std::optional<std::string> default_xai_account_id();
std::expected<std::string, std::string> get_valid_xai_access_token(std::string_view account_id);
// The subscription quota of a client's own sign-in; `tool` is the app's key.
std::expected<SubscriptionQuota, std::string> fetch_subscription_quota(std::string_view tool);

} // namespace quvix::services::provider::usage
