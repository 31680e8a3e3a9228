#include "services/provider/usage/usage_sources.h"

#include "core/text/unicode.h"
#include "services/provider/usage/subscription_quota.h"

namespace quvix::services::provider::usage {

// Vendor balances are in balance_sources.cpp, coding-plan quotas in coding_plan_quota.cpp.

// No Copilot sign-in store exists yet, so there is no account to fall back to.
std::optional<std::string> default_copilot_account_id() { return std::nullopt; }

std::expected<CopilotUsage, std::string> fetch_copilot_usage(std::string_view) {
    return std::unexpected(std::string("Copilot 令牌获取失败: GitHub Copilot sign-in is not supported yet"));
}

// No xAI sign-in store exists yet.
std::optional<std::string> default_xai_account_id() { return std::nullopt; }

std::expected<std::string, std::string> get_valid_xai_access_token(std::string_view) {
    return std::unexpected(std::string("xAI sign-in is not supported yet"));
}

std::expected<SubscriptionQuota, std::string> fetch_subscription_quota(std::string_view tool) {
    return get_subscription_quota_for_tool(tool);
}

} // namespace quvix::services::provider::usage
