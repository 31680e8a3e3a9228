#include "clients/codex/signin/codex_oauth_protocol.h"

#include <chrono>
#include <limits>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/codex/codex_auth.h"
#include "clients/codex/managed_auth.h"
#include "clients/codex/signin/token_refresh.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"

namespace quvix::clients::codex::signin {

using Kind = CodexOAuthError::Kind;

namespace {

std::shared_ptr<spdlog::logger> codex_protocol_log() { return core::log::log_target(kCodexOAuthLogTarget); }

std::unexpected<CodexOAuthError> codex_missing(const std::string& account_id) {
    return codex_error(Kind::AccountNotFound, account_id);
}

} // namespace

std::int64_t codex_system_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_codex_last_refresh(std::int64_t unix_ms) {
    using namespace std::chrono;
    // Before 1970 or past year 9999 the instant cannot be written; the current time stands in.
    constexpr std::int64_t kYear10000Ms = 253402300800000;
    if (unix_ms < 0 || unix_ms >= kYear10000Ms) unix_ms = codex_system_clock_ms();
    const sys_time<milliseconds> instant{milliseconds(unix_ms)};
    const auto seconds = floor<std::chrono::seconds>(instant);
    const auto fraction_ms = (instant - seconds).count();
    // Broken down in UTC: the formatter of a clock time would use the local zone.
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}000000Z", fmt::gmtime(system_clock::to_time_t(seconds)), fraction_ms);
}

CodexOAuthProtocol::CodexOAuthProtocol(CodexAccountStore& store, clients::codex::CodexAccountAccess& live,
                                       CodexClock clock)
    : m_store(store), m_live(live), m_clock(std::move(clock)) {}

// ---- token merge -----------------------------------------------------------------------------

CodexResult<void> CodexOAuthProtocol::check_codex_account_identity(const std::string& account_id) {
    std::shared_lock lock(m_store.accounts_mutex);
    auto it = m_store.accounts.find(account_id);
    if (it == m_store.accounts.end()) return codex_missing(account_id);
    const auto& account = it->second;
    if (account.id_token && codex_id_token_proves_identity(*account.id_token) && account.chatgpt_account_id) return {};
    return codex_error(Kind::Parse,
                       fmt::format("账号 {} 缺少 id_token 中可证明的用户身份或 workspace，请重新认证", account_id));
}

CodexResult<CodexAccountUpdateOutcome>
CodexOAuthProtocol::update_account_after_refresh(const std::string& account_id, const std::string& refresh_token,
                                                 std::optional<std::string> id_token,
                                                 std::optional<std::int64_t> token_time_ms, bool force) {
    using Outcome = CodexAccountUpdateOutcome;
    if (id_token && core::text::is_blank(*id_token)) id_token.reset();
    Outcome outcome = Outcome::Unchanged;
    bool stored_token = false;
    bool stored_time = false;
    {
        std::unique_lock lock(m_store.accounts_mutex);
        auto it = m_store.accounts.find(account_id);
        if (it == m_store.accounts.end()) return Outcome::AccountMissing;
        auto& account = it->second;
        const std::int64_t stored = account.token_updated_at_ms;
        const bool refresh_differs = account.refresh_token != refresh_token;
        const bool id_differs = id_token && account.id_token != id_token;
        const std::optional<std::int64_t>& t = token_time_ms;
        if (refresh_differs || id_differs) {
            bool adopt = false;
            if (force)
                adopt = true;
            else if (stored <= 0)
                outcome = Outcome::OrderUnknown;
            else if (t && *t > stored)
                adopt = true;
            else if (t && *t < stored)
                outcome = Outcome::IncomingOlder;
            else
                outcome = Outcome::OrderUnknown;
            if (adopt) {
                if (refresh_differs) account.refresh_token = refresh_token;
                if (id_differs) account.id_token = id_token;
                if (force) {
                    if (t && *t > stored)
                        account.token_updated_at_ms = *t;
                    else {
                        const std::int64_t next =
                            stored == std::numeric_limits<std::int64_t>::max() ? stored : stored + 1;
                        account.token_updated_at_ms = std::max(m_clock(), next);
                    }
                } else {
                    account.token_updated_at_ms = *t;
                }
                outcome = Outcome::Updated;
                stored_token = true;
            }
        } else {
            if (stored <= 0) {
                account.token_updated_at_ms = t && *t > 0 ? *t : m_clock();
                stored_time = true;
            } else if (t && *t > stored) {
                account.token_updated_at_ms = *t;
                stored_time = true;
            }
        }
        if (stored_token) {
            std::unique_lock tokens(m_tokens_mutex);
            m_access_tokens.erase(account_id);
        }
        if (outcome == Outcome::Unchanged && stored_time) outcome = Outcome::TimestampOnly;
    }
    if (stored_token || stored_time) {
        if (auto saved = m_store.persist(); !saved) return std::unexpected(saved.error());
    }
    return outcome;
}

// ---- access tokens -------------------------------------------------------------------------

CodexResult<std::optional<CodexCachedAccessToken>>
CodexOAuthProtocol::fresh_cached_token(const std::string& account_id) {
    std::shared_lock accounts(m_store.accounts_mutex);
    if (!m_store.accounts.contains(account_id)) return codex_missing(account_id);
    std::shared_lock tokens(m_tokens_mutex);
    auto it = m_access_tokens.find(account_id);
    if (it != m_access_tokens.end() && codex_token_is_fresh(it->second, m_clock()))
        return std::optional<CodexCachedAccessToken>(it->second);
    return std::optional<CodexCachedAccessToken>();
}

CodexResult<std::string> CodexOAuthProtocol::refresh_account_tokens(const std::string& account_id) {
    std::shared_lock gate(m_gate);
    if (auto identity = check_codex_account_identity(account_id); !identity) return std::unexpected(identity.error());
    auto cached = fresh_cached_token(account_id);
    if (!cached) return std::unexpected(cached.error());
    if (*cached) return (*cached)->access_token;
    codex_protocol_log()->info("[CodexOAuth] 账号 {} 的 access_token 需要刷新", account_id);
    auto account_lock = refresh_lock(account_id);
    std::lock_guard refreshing(*account_lock);
    auto token = refresh_tokens_under_lock(account_id);
    if (!token) return std::unexpected(token.error());
    return token->access_token;
}

CodexResult<CodexCachedAccessToken> CodexOAuthProtocol::refresh_tokens_under_lock(const std::string& account_id) {
    // The live helpers answer in this sign-in's own words already.
    auto relayed = [](const AppError& e) { return codex_error(Kind::Relayed, e.display()); };
    // 1. Codex may have refreshed its own login meanwhile: offer its tokens first.
    auto live = clients::codex::match_live_codex_auth_to_account(m_live, account_id);
    if (!live) return relayed(live.error());
    if (*live) {
        auto offered = update_account_after_refresh(account_id, (*live)->refresh_token, (*live)->id_token,
                                                    (*live)->last_refresh_ms, false);
        if (!offered) return std::unexpected(offered.error());
    }
    // 2. A refresh that ran while this caller waited for the lock is reused.
    auto cached = fresh_cached_token(account_id);
    if (!cached) return std::unexpected(cached.error());
    if (*cached) return **cached;
    // 3. The used token.
    std::string used;
    {
        std::shared_lock lock(m_store.accounts_mutex);
        auto it = m_store.accounts.find(account_id);
        if (it == m_store.accounts.end()) return codex_missing(account_id);
        used = it->second.refresh_token;
    }
    // 4. and 5. The refresh, and one retry with Codex's own refresh token when the stored one
    // was refused.
    auto reply = request_codex_token_refresh(used);
    if (!reply && reply.error().kind == Kind::RefreshTokenInvalid) {
        auto again = clients::codex::match_live_codex_auth_to_account(m_live, account_id);
        if (!again) return relayed(again.error());
        if (!*again) return std::unexpected(reply.error());
        const std::string live_token(core::text::trim_white_space((*again)->refresh_token));
        if (live_token == used) return std::unexpected(reply.error());
        auto adopted = update_account_after_refresh(account_id, (*again)->refresh_token, (*again)->id_token,
                                                    (*again)->last_refresh_ms, true);
        if (!adopted) return std::unexpected(adopted.error());
        if (*adopted != CodexAccountUpdateOutcome::Updated) return codex_error(Kind::RefreshTokenInvalid);
        used = (*again)->refresh_token;
        reply = request_codex_token_refresh(used);
    }
    if (!reply) return std::unexpected(reply.error());
    // 6. and 7. Store the reply, unless the account's credentials moved on meanwhile.
    const std::int64_t now = m_clock();
    bool dirty = false;
    CodexAccountData after;
    {
        std::unique_lock lock(m_store.accounts_mutex);
        auto it = m_store.accounts.find(account_id);
        if (it == m_store.accounts.end()) return codex_missing(account_id);
        auto& account = it->second;
        if (account.refresh_token != used) return codex_error(Kind::OAuthFailed, "账号凭据已更新，已丢弃旧刷新响应");
        dirty = apply_token_reply_to_account(account, *reply);
        if (reply->id_token && !core::text::is_blank(*reply->id_token) && account.id_token != reply->id_token) {
            account.id_token = reply->id_token;
            dirty = true;
        }
        if (account.token_updated_at_ms != now) {
            account.token_updated_at_ms = now;
            dirty = true;
        }
        after = account;
    }
    // 8. A failed save keeps the refreshed values in memory (and the store dirty for the
    // next save); the caller gets the error and no token is cached.
    if (dirty) {
        if (auto saved = m_store.persist(); !saved) return std::unexpected(saved.error());
    }
    // 9. and 10.
    if (!after.chatgpt_account_id) return codex_error(Kind::Parse, "无法从刷新后的 token 中提取 chatgpt_account_id");
    CodexCachedAccessToken token{reply->access_token, compute_access_token_expires_at_ms(reply->expires_in, now), now};
    // 11. Codex's live login follows the account it belongs to.
    const Json login =
        clients::codex::build_codex_chatgpt_auth_json(*after.chatgpt_account_id, token.access_token, after.id_token,
                                                      after.refresh_token, format_codex_last_refresh(now));
    if (auto synced = clients::codex::update_codex_live_auth_after_refresh(account_id, used, login); !synced)
        codex_protocol_log()->warn("[CodexOAuth] 同步刷新后的 Codex live auth 失败（account={}）: {}", account_id,
                                   synced.error().display());
    // 12.
    std::shared_lock accounts(m_store.accounts_mutex);
    if (!m_store.accounts.contains(account_id)) return codex_missing(account_id);
    std::unique_lock tokens(m_tokens_mutex);
    m_access_tokens[account_id] = token;
    return token;
}

// ---- sign-in ---------------------------------------------------------------------------------

void CodexOAuthProtocol::put_account(const CodexAccountData& account) {
    std::unique_lock lock(m_store.accounts_mutex);
    m_store.accounts[account.account_id] = account;
    std::unique_lock tokens(m_tokens_mutex);
    m_access_tokens.erase(account.account_id);
}

void CodexOAuthProtocol::cache_access_token(const std::string& account_id, const CodexCachedAccessToken& token) {
    std::shared_lock accounts(m_store.accounts_mutex);
    std::unique_lock tokens(m_tokens_mutex);
    m_access_tokens[account_id] = token;
}

void CodexOAuthProtocol::forget(const std::optional<std::string>& account_id) {
    {
        std::unique_lock lock(m_tokens_mutex);
        if (account_id)
            m_access_tokens.erase(*account_id);
        else
            m_access_tokens.clear();
    }
    m_refresh_locks.forget(account_id);
    if (account_id)
        m_logins.forget_relogin_target(*account_id);
    else
        m_logins.drop_all();
}

} // namespace quvix::clients::codex::signin
