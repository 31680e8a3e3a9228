#include "services/signin/codex/account_quota.h"

#include "clients/codex/codex_quota.h"
#include "core/text/unicode.h"
#include "services/provider/usage/quota_sources.h"
#include "services/provider/usage/usage_sources.h"

namespace quvix::services::signin::codex {

using Kind = CodexOAuthError::Kind;

namespace {

constexpr const char* kCodexQuotaTool = "codex_oauth";
constexpr const char* kCodexQuotaRelogin = "Codex OAuth access token expired or rejected. Please re-login via Quvix.";

// The token request, the live login or a file failed: worth asking again, nothing cached.
bool codex_quota_error_is_transient(const CodexOAuthError& error) {
    return error.kind == Kind::OAuthFailed || error.kind == Kind::Network || error.kind == Kind::Io ||
           error.kind == Kind::Relayed;
}

} // namespace

std::expected<CodexAccountQuotaAnswer, std::string>
get_codex_oauth_quota(CodexOAuthManager& manager, app::UsageCache& cache,
                      const std::optional<std::string>& account_id) {
    std::string id;
    if (account_id) {
        id = std::string(core::text::trim_white_space(*account_id));
    } else {
        auto fallback = manager.store().resolve_default_account_id();
        if (!fallback) return CodexAccountQuotaAnswer{new_subscription_quota_not_found(kCodexQuotaTool)};
        id = *fallback;
    }
    quvix::SubscriptionQuota quota;
    auto token = manager.refresh_codex_account_tokens(id);
    if (!token) {
        const std::string text = "Codex OAuth token unavailable: " + token.error().display();
        if (codex_quota_error_is_transient(token.error())) return std::unexpected(text);
        quota = new_subscription_quota_error(kCodexQuotaTool, quvix::CredentialStatus::Expired, text);
    } else {
        auto account = manager.store().account(id);
        if (!account) return std::unexpected(CodexOAuthError{Kind::AccountNotFound, id}.display());
        if (!account->chatgpt_account_id)
            return std::unexpected(CodexOAuthError{Kind::Parse, "账号缺少 chatgpt_account_id，请重新认证"}.display());
        auto read = clients::codex::query_codex_usage_with_reset_credits(*token, account->chatgpt_account_id,
                                                                         kCodexQuotaTool, kCodexQuotaRelogin);
        if (!read) return std::unexpected(read.error());
        quota = std::move(*read);
    }
    app::store_codex_account_quota_cache(cache, id, quota);
    return CodexAccountQuotaAnswer{std::move(quota), true};
}

void install_codex_quota_sources(const std::shared_ptr<CodexOAuthManager>& manager) {
    auto sources = provider::usage::account_quota_services();
    std::weak_ptr<CodexOAuthManager> weak = manager;
    sources.codex_default_account = [weak]() -> std::optional<std::string> {
        auto m = weak.lock();
        if (!m) return std::nullopt;
        return m->store().resolve_default_account_id();
    };
    sources.codex_account_token = [weak](std::string_view account)
        -> std::expected<provider::usage::CodexAccountToken, provider::usage::CodexSignInError> {
        auto m = weak.lock();
        const std::string id(account);
        if (!m) return std::unexpected(provider::usage::CodexSignInError{false, "账号不存在: " + id});
        auto token = m->refresh_codex_account_tokens(id);
        if (!token)
            return std::unexpected(provider::usage::CodexSignInError{codex_quota_error_is_transient(token.error()),
                                                                     token.error().display()});
        auto stored = m->store().account(id);
        if (!stored || !stored->chatgpt_account_id)
            return std::unexpected(provider::usage::CodexSignInError{false, "账号不存在: " + id});
        return provider::usage::CodexAccountToken{*token, *stored->chatgpt_account_id};
    };
    provider::usage::set_account_quota_services(std::move(sources));
}

} // namespace quvix::services::signin::codex
