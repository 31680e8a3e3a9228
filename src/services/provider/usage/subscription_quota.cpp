#include "services/provider/usage/subscription_quota.h"

#include "clients/claude/cached_usage.h"
#include "clients/claude/oauth_credentials.h"
#include "clients/codex/cli_credentials.h"
#include "clients/registry.h"
#include "services/provider/usage/claude_subscription.h"
#include "services/provider/usage/codex_usage.h"
#include "services/provider/usage/sign_in_quota_readers.h"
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
    // The client whose key is `tool` names the reader of its sign-in; any other name, a client
    // without one, or a reader nothing registered is a not-found quota.
    for (const clients::ClientModule* module : clients::clients_with(&clients::ClientModule::sign_in_quota)) {
        if (module->key() != tool) continue;
        if (auto read = find_sign_in_quota_reader(module->sign_in_quota()->sign_in_quota_reader())) return (*read)();
    }
    return new_subscription_quota_not_found(std::string(tool));
}

} // namespace quvix::services::provider::usage
