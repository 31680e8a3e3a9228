#include "clients/codex/signin/account_quota.h"

#include <mutex>

#include "clients/codex/codex_live_write.h"
#include "clients/codex/codex_quota.h"
#include "clients/codex/signin/codex_oauth_manager.h"
#include "clients/predicates.h"
#include "core/text/unicode.h"
#include "records/quota_answer.h"

namespace quvix::clients::codex::signin {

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

CodexApiClient::CodexApiClient(CodexAccountStore& store, CodexOAuthProtocol& protocol)
    : m_store(store), m_protocol(protocol) {}

std::expected<CodexAccountQuotaAnswer, std::string>
CodexApiClient::quota(app::UsageCache& cache, const std::optional<std::string>& account_id) {
    std::string id;
    if (account_id) {
        id = std::string(core::text::trim_white_space(*account_id));
    } else {
        auto fallback = m_store.resolve_codex_default_account_id();
        if (!fallback) return CodexAccountQuotaAnswer{new_subscription_quota_not_found(kCodexQuotaTool)};
        id = *fallback;
    }
    quvix::SubscriptionQuota quota;
    auto token = m_protocol.refresh_account_tokens(id);
    if (!token) {
        const std::string text = "Codex OAuth token unavailable: " + token.error().display();
        if (codex_quota_error_is_transient(token.error())) return std::unexpected(text);
        quota = new_subscription_quota_error(kCodexQuotaTool, quvix::CredentialStatus::Expired, text);
    } else {
        auto account = m_store.account(id);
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

std::expected<CodexAccountToken, CodexSignInError> CodexApiClient::account_token(std::string_view account) {
    const std::string id(account);
    auto token = m_protocol.refresh_account_tokens(id);
    if (!token)
        return std::unexpected(
            CodexSignInError{codex_quota_error_is_transient(token.error()), token.error().display()});
    auto stored = m_store.account(id);
    if (!stored)
        return std::unexpected(CodexSignInError{false, CodexOAuthError{Kind::AccountNotFound, id}.display(), true});
    if (!stored->chatgpt_account_id)
        return std::unexpected(CodexSignInError{
            false, CodexOAuthError{Kind::Parse, "账号缺少 chatgpt_account_id，请重新认证"}.display(), true});
    return CodexAccountToken{*token, *stored->chatgpt_account_id};
}

namespace {

// No manager yet: no default, and any bound account is unknown.
CodexAccountQuotaSources codex_quota_stand_ins() {
    CodexAccountQuotaSources s;
    s.default_account = [] { return std::optional<std::string>(); };
    s.account_token = [](std::string_view account) -> std::expected<CodexAccountToken, CodexSignInError> {
        return std::unexpected(CodexSignInError{false, "账号不存在: " + std::string(account)});
    };
    return s;
}

std::mutex& codex_quota_sources_mutex() {
    static std::mutex m;
    return m;
}

CodexAccountQuotaSources& codex_quota_sources_slot() {
    static CodexAccountQuotaSources slot = codex_quota_stand_ins();
    return slot;
}

} // namespace

CodexAccountQuotaSources codex_account_quota_sources() {
    std::lock_guard lock(codex_quota_sources_mutex());
    return codex_quota_sources_slot();
}

void set_codex_account_quota_sources(std::optional<CodexAccountQuotaSources> sources) {
    std::lock_guard lock(codex_quota_sources_mutex());
    codex_quota_sources_slot() = sources ? std::move(*sources) : codex_quota_stand_ins();
}

void install_codex_quota_sources(const std::shared_ptr<CodexOAuthManager>& manager) {
    CodexAccountQuotaSources sources;
    std::weak_ptr<CodexOAuthManager> weak = manager;
    sources.default_account = [weak]() -> std::optional<std::string> {
        auto m = weak.lock();
        if (!m) return std::nullopt;
        return m->store().resolve_codex_default_account_id();
    };
    sources.account_token = [weak](std::string_view account) -> std::expected<CodexAccountToken, CodexSignInError> {
        auto m = weak.lock();
        if (!m) return std::unexpected(CodexSignInError{false, "账号不存在: " + std::string(account)});
        return m->api().account_token(account);
    };
    set_codex_account_quota_sources(std::move(sources));
}

std::optional<std::expected<SubscriptionQuota, std::string>> query_bound_codex_account_quota(std::string& account) {
    using Outcome = std::expected<SubscriptionQuota, std::string>;
    const CodexAccountQuotaSources sources = codex_account_quota_sources();
    account = std::string(core::text::trim_white_space(account));
    if (account.empty()) {
        auto fallback = sources.default_account();
        if (!fallback) return std::nullopt;
        account = *fallback;
    }
    auto token = sources.account_token(account);
    if (!token) {
        if (token.error().after_token) return Outcome(std::unexpected(token.error().display));
        const std::string text = "Codex OAuth token unavailable: " + token.error().display;
        if (token.error().transient) return Outcome(std::unexpected(text));
        return Outcome(new_subscription_quota_error(kCodexQuotaTool, quvix::CredentialStatus::Expired, text));
    }
    return clients::codex::query_codex_usage_with_reset_credits(token->access_token, token->chatgpt_account_id,
                                                                kCodexQuotaTool, kCodexQuotaRelogin);
}

std::optional<std::string> codex_oauth_account_of(const Provider& provider) {
    // A card that signs in through Codex's own login, judged by its settings and binding as
    // everywhere else, not by the provider type it was saved with.
    if (!detect_codex_direct_provider(provider) || !provider.meta) return std::nullopt;
    auto id = resolve_bound_account_id(*provider.meta, kCodexOauthType);
    if (!id || id->empty()) return std::nullopt;
    return id;
}

} // namespace quvix::clients::codex::signin
