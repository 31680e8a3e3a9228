#include "services/signin/codex/codex_oauth_manager.h"
#include "clients/codex/module.h"

#include <chrono>
#include <limits>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/codex/codex_auth.h"
#include "clients/codex/managed_auth.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/dao/official_seeds.h"
#include "records/app_type.h"
#include "services/signin/codex/token_refresh.h"

namespace quvix::services::signin::codex {

namespace fs = std::filesystem;
using Kind = CodexOAuthError::Kind;

namespace {

std::shared_ptr<spdlog::logger> codex_manager_log() { return core::log::log_target(kCodexOAuthLogTarget); }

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
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}000000Z", seconds, fraction_ms);
}

CodexOAuthManager::CodexOAuthManager(const fs::path& data_dir, CodexClock clock)
    : m_store(data_dir), m_clock(std::move(clock)) {}

CodexOAuthManager::~CodexOAuthManager() = default;

std::shared_ptr<CodexOAuthManager> CodexOAuthManager::create(const fs::path& data_dir, CodexClock clock) {
    std::shared_ptr<CodexOAuthManager> manager(new CodexOAuthManager(data_dir, std::move(clock)));
    manager->m_store.load();
    return manager;
}

// ---- listing, default, removal ---------------------------------------------------------------

CodexOAuthStatus CodexOAuthManager::codex_oauth_status() {
    std::map<std::string, CodexAccountData> copy;
    {
        std::shared_lock lock(m_store.accounts_mutex);
        copy = m_store.accounts;
    }
    CodexOAuthStatus status;
    status.default_account_id = m_store.resolve_default_account_id();
    status.accounts = list_codex_accounts_sorted(copy, status.default_account_id);
    if (status.default_account_id) {
        if (auto it = copy.find(*status.default_account_id); it != copy.end() && it->second.email)
            status.username = it->second.email;
    }
    if (!status.username && !status.accounts.empty()) status.username = status.accounts.front().login;
    status.authenticated = !status.accounts.empty();
    return status;
}

CodexResult<void> CodexOAuthManager::set_default_codex_account(const std::string& account_id) {
    std::shared_lock gate(m_gate);
    {
        std::shared_lock lock(m_store.accounts_mutex);
        if (!m_store.accounts.contains(account_id)) return codex_missing(account_id);
    }
    {
        std::unique_lock lock(m_store.default_mutex);
        m_store.default_account = account_id;
    }
    return m_store.persist();
}

Result<void> CodexOAuthManager::remove_codex_account(const app::AppState& state, const std::string& account_id) {
    auto client_lock = app::lock_client_config(state, clients::codex::codex_module().key());
    codex_manager_log()->info("[CodexOAuth] 移除账号: {}", account_id);
    auto removed = [&]() -> CodexResult<void> {
        std::unique_lock gate(m_gate);
        std::optional<std::string> id_token;
        {
            std::shared_lock lock(m_store.accounts_mutex);
            auto it = m_store.accounts.find(account_id);
            if (it == m_store.accounts.end()) return codex_missing(account_id);
            id_token = it->second.id_token;
        }
        if (auto confirmed = clients::codex::upgrade_codex_live_auth_marker_for_account(account_id, id_token);
            !confirmed)
            return codex_error(Kind::OAuthFailed, confirmed.error().display());
        if (auto released = clients::codex::remove_codex_live_auth_for_account(account_id); !released)
            return codex_error(Kind::Io, released.error().display());
        {
            std::unique_lock lock(m_store.accounts_mutex);
            m_store.accounts.erase(account_id);
        }
        {
            std::unique_lock lock(m_tokens_mutex);
            m_access_tokens.erase(account_id);
        }
        {
            std::unique_lock lock(m_refresh_locks_mutex);
            m_refresh_locks.erase(account_id);
        }
        m_logins.forget_relogin_target(account_id);
        {
            std::shared_lock accounts(m_store.accounts_mutex);
            std::unique_lock lock(m_store.default_mutex);
            if (m_store.default_account == account_id)
                m_store.default_account = most_recent_codex_account_id(m_store.accounts);
        }
        return m_store.persist();
    }();
    if (!removed) return AppError::message(removed.error().display());
    auto db = TRY(app::require_database(state));
    if (auto rebound = database::dao::unbind_codex_managed_account_providers(*db, {account_id}); !rebound)
        return AppError::message("账号已删除，但 Codex 供应商解绑失败；请编辑供应商重新选择账号或切换供应商: " +
                                 rebound.error().display());
    return ok();
}

Result<void> CodexOAuthManager::clear_codex_accounts(const app::AppState& state) {
    auto client_lock = app::lock_client_config(state, clients::codex::codex_module().key());
    codex_manager_log()->info("[CodexOAuth] 清除所有认证");
    std::vector<std::string> ids;
    auto cleared = [&]() -> CodexResult<void> {
        std::unique_lock gate(m_gate);
        std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
        {
            std::shared_lock lock(m_store.accounts_mutex);
            for (const auto& [id, account] : m_store.accounts) pairs.emplace_back(id, account.id_token);
        }
        for (const auto& [id, _] : pairs) ids.push_back(id);
        for (const auto& [id, id_token] : pairs)
            if (auto confirmed = clients::codex::upgrade_codex_live_auth_marker_for_account(id, id_token); !confirmed)
                return codex_error(Kind::OAuthFailed, confirmed.error().display());
        for (const auto& [id, _] : pairs)
            if (auto released = clients::codex::remove_codex_live_auth_for_account(id); !released)
                return codex_error(Kind::Io, released.error().display());
        std::lock_guard store_guard(m_store.store_lock());
        {
            std::unique_lock accounts(m_store.accounts_mutex);
            m_store.accounts.clear();
            std::unique_lock tokens(m_tokens_mutex);
            m_access_tokens.clear();
        }
        {
            std::unique_lock lock(m_store.default_mutex);
            m_store.default_account.reset();
        }
        {
            std::unique_lock lock(m_refresh_locks_mutex);
            m_refresh_locks.clear();
        }
        m_logins.drop_all();
        if (auto removed = m_store.file().remove(); !removed) return codex_error(Kind::Io, removed.error().display());
        return {};
    }();
    if (!cleared) return AppError::message(cleared.error().display());
    auto db = TRY(app::require_database(state));
    if (auto rebound = database::dao::unbind_codex_managed_account_providers(*db, ids); !rebound)
        return AppError::message("托管账号已登出，但 Codex 供应商解绑失败；请编辑供应商重新选择账号或切换供应商: " +
                                 rebound.error().display());
    return ok();
}

// ---- refresh lock and token merge ------------------------------------------------------------

std::shared_ptr<std::mutex> CodexOAuthManager::get_codex_refresh_lock(const std::string& account_id) {
    {
        std::shared_lock lock(m_refresh_locks_mutex);
        if (auto it = m_refresh_locks.find(account_id); it != m_refresh_locks.end()) return it->second;
    }
    std::unique_lock lock(m_refresh_locks_mutex);
    auto& slot = m_refresh_locks[account_id];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

CodexResult<void> CodexOAuthManager::check_codex_account_identity(const std::string& account_id) {
    std::shared_lock lock(m_store.accounts_mutex);
    auto it = m_store.accounts.find(account_id);
    if (it == m_store.accounts.end()) return codex_missing(account_id);
    const auto& account = it->second;
    if (account.id_token && codex_id_token_proves_identity(*account.id_token) && account.chatgpt_account_id) return {};
    return codex_error(Kind::Parse,
                       fmt::format("账号 {} 缺少 id_token 中可证明的用户身份或 workspace，请重新认证", account_id));
}

CodexResult<CodexAccountUpdateOutcome>
CodexOAuthManager::update_account_after_refresh(const std::string& account_id, const std::string& refresh_token,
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
CodexOAuthManager::fresh_cached_token(const std::string& account_id) {
    std::shared_lock accounts(m_store.accounts_mutex);
    if (!m_store.accounts.contains(account_id)) return codex_missing(account_id);
    std::shared_lock tokens(m_tokens_mutex);
    auto it = m_access_tokens.find(account_id);
    if (it != m_access_tokens.end() && codex_token_is_fresh(it->second, m_clock()))
        return std::optional<CodexCachedAccessToken>(it->second);
    return std::optional<CodexCachedAccessToken>();
}

CodexResult<std::string> CodexOAuthManager::refresh_codex_account_tokens(const std::string& account_id) {
    std::shared_lock gate(m_gate);
    if (auto identity = check_codex_account_identity(account_id); !identity) return std::unexpected(identity.error());
    auto cached = fresh_cached_token(account_id);
    if (!cached) return std::unexpected(cached.error());
    if (*cached) return (*cached)->access_token;
    codex_manager_log()->info("[CodexOAuth] 账号 {} 的 access_token 需要刷新", account_id);
    auto refresh_lock = get_codex_refresh_lock(account_id);
    std::lock_guard refreshing(*refresh_lock);
    auto token = refresh_codex_tokens_under_lock(account_id);
    if (!token) return std::unexpected(token.error());
    return token->access_token;
}

CodexResult<CodexCachedAccessToken> CodexOAuthManager::refresh_codex_tokens_under_lock(const std::string& account_id) {
    // The live helpers answer in this sign-in's own words already.
    auto relayed = [](const AppError& e) { return codex_error(Kind::Relayed, e.display()); };
    // 1. Codex may have refreshed its own login meanwhile: offer its tokens first.
    auto live = clients::codex::match_live_codex_auth_to_account(*this, account_id);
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
        auto again = clients::codex::match_live_codex_auth_to_account(*this, account_id);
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
        codex_manager_log()->warn("[CodexOAuth] 同步刷新后的 Codex live auth 失败（account={}）: {}", account_id,
                                  synced.error().display());
    // 12.
    std::shared_lock accounts(m_store.accounts_mutex);
    if (!m_store.accounts.contains(account_id)) return codex_missing(account_id);
    std::unique_lock tokens(m_tokens_mutex);
    m_access_tokens[account_id] = token;
    return token;
}

// ---- sign-in support -----------------------------------------------------------------------

void CodexOAuthManager::put_account(const CodexAccountData& account) {
    std::unique_lock lock(m_store.accounts_mutex);
    m_store.accounts[account.account_id] = account;
    std::unique_lock tokens(m_tokens_mutex);
    m_access_tokens.erase(account.account_id);
}

void CodexOAuthManager::cache_access_token(const std::string& account_id, const CodexCachedAccessToken& token) {
    std::shared_lock accounts(m_store.accounts_mutex);
    std::unique_lock tokens(m_tokens_mutex);
    m_access_tokens[account_id] = token;
}

// ---- the live write's hooks ------------------------------------------------------------------

std::optional<clients::codex::CodexAccountData> CodexOAuthManager::find_codex_account(const std::string& account_id) {
    auto found = m_store.account(account_id);
    if (!found) return std::nullopt;
    return clients::codex::CodexAccountData{found->account_id, found->chatgpt_account_id, found->refresh_token,
                                            found->id_token, found->token_updated_at_ms};
}

clients::codex::CodexOAuthResult<void>
CodexOAuthManager::verify_codex_store_against_disk(const std::string& account_id) {
    if (auto checked = m_store.verify_against_disk(account_id); !checked) return checked.error().to_app_error();
    return {};
}

clients::codex::CodexOAuthResult<clients::codex::CodexRefreshUpdate>
CodexOAuthManager::update_codex_account_after_refresh(const std::string& account_id, const std::string& refresh_token,
                                                      const std::optional<std::string>& id_token,
                                                      std::optional<std::int64_t> token_time_ms, bool authoritative) {
    using U = clients::codex::CodexRefreshUpdate;
    auto outcome = update_account_after_refresh(account_id, refresh_token, id_token, token_time_ms, authoritative);
    if (!outcome) return outcome.error().to_app_error();
    switch (*outcome) {
    case CodexAccountUpdateOutcome::Unchanged:
        return U::Unchanged;
    case CodexAccountUpdateOutcome::TimestampOnly:
        return U::TimeAdjusted;
    case CodexAccountUpdateOutcome::Updated:
        return U::Updated;
    case CodexAccountUpdateOutcome::IncomingOlder:
    case CodexAccountUpdateOutcome::OrderUnknown:
        return U::Ambiguous;
    case CodexAccountUpdateOutcome::AccountMissing:
        break;
    }
    return U::AccountVanished;
}

clients::codex::CodexOAuthResult<clients::codex::CodexAccountTokens>
CodexOAuthManager::get_codex_account_tokens(const std::string& account_id) {
    std::lock_guard operation(m_live_operation);
    std::shared_lock gate(m_gate);
    if (auto identity = check_codex_account_identity(account_id); !identity) return identity.error().to_app_error();
    auto refresh_lock = get_codex_refresh_lock(account_id);
    std::lock_guard refreshing(*refresh_lock);
    auto token = refresh_codex_tokens_under_lock(account_id);
    if (!token) return token.error().to_app_error();
    auto stored = m_store.account(account_id);
    if (!stored) return AppError::message(fmt::format("账号不存在: {}", account_id));
    if (!stored->chatgpt_account_id)
        return AppError::message("解析错误: 无法从刷新后的 token 中提取 chatgpt_account_id");
    return clients::codex::CodexAccountTokens{*stored->chatgpt_account_id, token->access_token, stored->id_token,
                                              stored->refresh_token, format_codex_last_refresh(token->obtained_at_ms)};
}

} // namespace quvix::services::signin::codex
