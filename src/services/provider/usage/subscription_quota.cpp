#include "services/provider/usage/subscription_quota.h"

#include "clients/claude/cached_usage.h"
#include "clients/claude/oauth_credentials.h"
#include "clients/codex/cli_credentials.h"
#include "clients/registry.h"
#include "services/provider/usage/agy_probe.h"
#include "services/provider/usage/claude_subscription.h"
#include "services/provider/usage/codex_usage.h"
#include "services/provider/usage/gemini_quota.h"
#include "services/provider/usage/grok_credits.h"
#include "services/provider/usage/quota_sources.h"
#include "services/provider/usage/usage_sources.h"
#include "settings/accessors.h"

namespace quvix::services::provider::usage {

namespace {

constexpr std::string_view kCodexRelogin = "Authentication failed. Please re-login with Codex CLI.";

bool claude_fallback_applies(const SubscriptionQuota& quota) {
    return !quota.success && (quota.credentialStatus == CredentialStatus::Expired ||
                              quota.credentialStatus == CredentialStatus::RefreshPending);
}

} // namespace

std::expected<SubscriptionQuota, std::string> query_codex_cli_quota() {
    const auto credentials = clients::codex::read_codex_cli_credentials();
    switch (credentials.status) {
    case CredentialStatus::Valid:
        if (credentials.token)
            return query_codex_usage_with_reset_credits(*credentials.token, credentials.account_id, "codex",
                                                        kCodexRelogin);
        break;
    case CredentialStatus::NotFound:
        return new_subscription_quota_not_found("codex");
    case CredentialStatus::ParseError:
        return new_subscription_quota_error("codex", CredentialStatus::ParseError,
                                            credentials.message.value_or("Failed to parse credentials"));
    case CredentialStatus::Expired:
    case CredentialStatus::RefreshPending:
        break;
    }
    // A stale token may still work; if it does not, the staleness is the answer.
    SubscriptionQuota stale = new_subscription_quota_error(
        "codex", CredentialStatus::Expired, credentials.message.value_or("Codex OAuth token may be stale"));
    if (!credentials.token) return stale;
    auto answer =
        query_codex_usage_with_reset_credits(*credentials.token, credentials.account_id, "codex", kCodexRelogin);
    if (!answer || answer->success) return answer;
    return stale;
}

std::expected<SubscriptionQuota, std::string> query_claude_code_quota() {
    auto answer = query_claude_subscription_quota(clients::claude::read_claude_credentials());
    if (!answer || !claude_fallback_applies(*answer)) return answer;
    // With a folder of the user's choosing, Claude Code's default state is not this sign-in's.
    if (settings::get_claude_config_dir_override()) return answer;
    auto cached = clients::claude::read_cached_claude_usage();
    if (!cached) return answer;
    return apply_cached_claude_usage(
        std::move(*answer), ClaudeUsageSnapshot{cached->utilization, cached->fetched_at_ms}, now_unix_millis());
}

std::expected<SubscriptionQuota, std::string> get_subscription_quota_for_tool(std::string_view tool) {
    using Reader = clients::SignInQuotaReader;
    Reader reader = Reader::None;
    for (const clients::ClientModule* module : clients::all_client_modules())
        if (module->key() == tool) reader = clients::provider_live_of(module->app()).sign_in_quota_reader();
    switch (reader) {
    case Reader::AgyCli:
        // The Antigravity account manager's answer once it is up; the client's report before.
        if (const auto services = account_quota_services(); services.agy_sign_in_quota)
            return services.agy_sign_in_quota();
        return query_agy_quota_via_cli();
    case Reader::ClaudeCode:
        return query_claude_code_quota();
    case Reader::CodexCli:
        return query_codex_cli_quota();
    case Reader::GeminiCli:
        return query_gemini_subscription_quota();
    case Reader::GrokBuild:
        return query_grok_build_subscription_quota();
    case Reader::None:
        break;
    }
    return new_subscription_quota_not_found(std::string(tool));
}

} // namespace quvix::services::provider::usage
