#include "services/provider/usage/usage_sources.h"

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "services/provider/usage/claude_subscription.h"

namespace quvix::services::usage {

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

std::expected<SubscriptionQuota, std::string> query_grok_build_credits(std::string_view, std::string_view,
                                                                       std::string_view) {
    return std::unexpected(std::string("xAI credit queries are not supported yet"));
}

std::expected<SubscriptionQuota, std::string> fetch_subscription_quota(std::string_view tool) {
    // The cached usage Claude Code keeps per account could stand in for a refused token; its
    // reader belongs to the Claude accounts, which are not built, so the answer stands.
    if (tool == "claude") return query_claude_subscription_quota(clients::claude::read_claude_credentials());
    if (tool == "codex" || tool == "gemini" || tool == "grokbuild" || tool == "agy")
        return std::unexpected(fmt::format("subscription quota of {} is not supported yet", tool));
    return new_subscription_quota_not_found(std::string(tool));
}

SubscriptionQuota new_subscription_quota_error(std::string tool, CredentialStatus status, std::string message) {
    SubscriptionQuota q;
    q.tool = std::move(tool);
    q.credentialStatus = status;
    q.credentialMessage = message;
    q.error = std::move(message);
    q.queriedAt = now_unix_millis();
    return q;
}

SubscriptionQuota new_subscription_quota_not_found(std::string tool) {
    SubscriptionQuota q;
    q.tool = std::move(tool);
    q.credentialStatus = CredentialStatus::NotFound;
    return q;
}

} // namespace quvix::services::usage
