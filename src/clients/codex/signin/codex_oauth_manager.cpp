/*
 * Ties the account store, the OAuth protocol and the live Codex login together. The manager
 * changes the default, removes one account or signs all of them out; CodexLiveAccounts is the face
 * through which the code that writes the live login reads accounts, reports refreshed tokens and
 * obtains a complete token bundle. Removal holds the account gate exclusively, while choosing a
 * default and building a bundle share it, so an account cannot be removed in the middle of either.
 * Locks go from the client configuration lock to the gate, then a refresh lock or the store's own
 * locks.
 */
#include "clients/codex/signin/codex_oauth_manager.h"
#include "clients/codex/module.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/codex/managed_auth.h"
#include "core/log/logging.h"
#include "database/dao/official_seeds.h"

namespace quvix::clients::codex::signin {

namespace fs = std::filesystem;
using Kind = CodexOAuthError::Kind;

namespace {

std::shared_ptr<spdlog::logger> codex_manager_log() { return core::log::log_target(kCodexOAuthLogTarget); }

} // namespace

// The parts refer to each other, so some receive a reference to a member that is not built yet.
// CodexLiveAccounts just keeps its references in its constructor; it must not call through them
// there.
CodexOAuthManager::CodexOAuthManager(const fs::path& data_dir, CodexClock clock)
    : m_store(data_dir), m_live(m_store, m_protocol, *this), m_protocol(m_store, m_live, std::move(clock)),
      m_api(m_store, m_protocol) {}

std::shared_ptr<CodexOAuthManager> CodexOAuthManager::create(const fs::path& data_dir, CodexClock clock) {
    // Built with new rather than make_shared, which needs a constructor it can reach. Loading
    // happens before the pointer is returned, so nobody sees a half-filled store.
    std::shared_ptr<CodexOAuthManager> manager(new CodexOAuthManager(data_dir, std::move(clock)));
    manager->m_store.load();
    return manager;
}

// ---- default and removal ---------------------------------------------------------------------

CodexResult<void> CodexOAuthManager::set_default_codex_account(const std::string& account_id) {
    // Shared is enough: removal needs the gate exclusively, so the account found below still
    // exists when it becomes the default.
    std::shared_lock gate(m_protocol.account_gate());
    {
        std::shared_lock lock(m_store.accounts_mutex);
        if (!m_store.accounts.contains(account_id)) return codex_error(Kind::AccountNotFound, account_id);
    }
    {
        std::unique_lock lock(m_store.default_mutex);
        m_store.default_account = account_id;
    }
    // Both inner scopes have closed, as persist takes the store, accounts and default locks
    // itself. If the save fails, the new default stays in memory and the error is returned.
    return m_store.persist();
}

Result<void> CodexOAuthManager::remove_codex_account(const app::AppState& state, const std::string& account_id) {
    // Held to the end of the function, so the change to the live login and the unbinding of
    // providers happen under one client lock.
    auto client_lock = app::lock_client_config(state, clients::codex::codex_module().key());
    codex_manager_log()->info("[CodexOAuth] 移除账号: {}", account_id);
    // The lambda bounds the gate: it is released before the database work, and each early return
    // inside leaves through the same error conversion below.
    auto removed = [&]() -> CodexResult<void> {
        std::unique_lock gate(m_protocol.account_gate());
        std::optional<std::string> id_token;
        {
            std::shared_lock lock(m_store.accounts_mutex);
            auto it = m_store.accounts.find(account_id);
            if (it == m_store.accounts.end()) return codex_error(Kind::AccountNotFound, account_id);
            id_token = it->second.id_token;
        }
        // Both live-login steps come before the account is erased. If either fails, the account is
        // still in the store and the removal can be tried again.
        if (auto confirmed = clients::codex::upgrade_codex_live_auth_marker_for_account(account_id, id_token);
            !confirmed)
            return codex_error(Kind::OAuthFailed, confirmed.error().display());
        if (auto released = clients::codex::remove_codex_live_auth_for_account(account_id); !released)
            return codex_error(Kind::Io, released.error().display());
        {
            std::unique_lock lock(m_store.accounts_mutex);
            m_store.accounts.erase(account_id);
        }
        // Drops what the protocol holds for this account; without it that state would outlive the
        // stored entry.
        m_protocol.forget(account_id);
        {
            // Accounts before default, the store's lock order. Both are held so that the
            // replacement is picked from the map as it stands: if "a" was the default and "b" and
            // "c" remain, the more recent of them takes over. Removing an account that is not the
            // default changes nothing here.
            std::shared_lock accounts(m_store.accounts_mutex);
            std::unique_lock lock(m_store.default_mutex);
            if (m_store.default_account == account_id)
                m_store.default_account = most_recent_codex_account_id(m_store.accounts);
        }
        return m_store.persist();
    }();
    if (!removed) return AppError::message(removed.error().display());
    auto db = TRY(app::require_database(state));
    // Reached after the account is already gone, so the error text says that the deletion
    // succeeded and just the unbinding failed.
    if (auto rebound = database::dao::unbind_codex_managed_account_providers(*db, {account_id}); !rebound)
        return AppError::message("账号已删除，但 Codex 供应商解绑失败；请编辑供应商重新选择账号或切换供应商: " +
                                 rebound.error().display());
    return ok();
}

Result<void> CodexOAuthManager::clear_codex_accounts(const app::AppState& state) {
    auto client_lock = app::lock_client_config(state, clients::codex::codex_module().key());
    codex_manager_log()->info("[CodexOAuth] 清除所有认证");
    // Declared outside the lambda because the unbinding needs the ids after the map has been
    // cleared.
    std::vector<std::string> ids;
    auto cleared = [&]() -> CodexResult<void> {
        std::unique_lock gate(m_protocol.account_gate());
        // A copy of ids and identity tokens, so the accounts lock is not held during the work on
        // the live login files.
        std::vector<std::pair<std::string, std::optional<std::string>>> pairs;
        {
            std::shared_lock lock(m_store.accounts_mutex);
            for (const auto& [id, account] : m_store.accounts) pairs.emplace_back(id, account.id_token);
        }
        for (const auto& [id, _] : pairs) ids.push_back(id);
        // Every account is confirmed before the loop below releases the first one, so a failed
        // confirmation leaves all live logins in place.
        for (const auto& [id, id_token] : pairs)
            if (auto confirmed = clients::codex::upgrade_codex_live_auth_marker_for_account(id, id_token); !confirmed)
                return codex_error(Kind::OAuthFailed, confirmed.error().display());
        for (const auto& [id, _] : pairs)
            if (auto released = clients::codex::remove_codex_live_auth_for_account(id); !released)
                return codex_error(Kind::Io, released.error().display());
        // Taken by hand because this path does not go through persist. It covers both the clearing
        // and the file removal, so a concurrent save cannot write the old accounts back in
        // between.
        std::lock_guard store_guard(m_store.store_lock());
        {
            std::unique_lock accounts(m_store.accounts_mutex);
            m_store.accounts.clear();
        }
        {
            std::unique_lock lock(m_store.default_mutex);
            m_store.default_account.reset();
        }
        // No account id means the protocol forgets all accounts, not one.
        m_protocol.forget(std::nullopt);
        // The file is deleted rather than saved empty; load and verify_against_disk accept a
        // missing file as having no accounts.
        if (auto removed = m_store.file().remove(); !removed) return std::unexpected(codex_io_error(removed.error()));
        return {};
    }();
    if (!cleared) return AppError::message(cleared.error().display());
    auto db = TRY(app::require_database(state));
    if (auto rebound = database::dao::unbind_codex_managed_account_providers(*db, ids); !rebound)
        return AppError::message("托管账号已登出，但 Codex 供应商解绑失败；请编辑供应商重新选择账号或切换供应商: " +
                                 rebound.error().display());
    return ok();
}

// ---- the live write's face -------------------------------------------------------------------

CodexLiveAccounts::CodexLiveAccounts(CodexAccountStore& store, CodexOAuthProtocol& protocol,
                                     signin::CodexOAuthManager& owner)
    : m_store(store), m_protocol(protocol), m_owner(owner) {}

clients::codex::CodexLock& CodexLiveAccounts::account_gate() { return m_protocol.account_gate(); }

// Shared ownership lets the caller keep the lock object alive for as long as it holds it.
std::shared_ptr<clients::codex::CodexLock> CodexLiveAccounts::get_codex_refresh_lock(const std::string& account_id) {
    return m_protocol.refresh_lock(account_id);
}

std::optional<clients::codex::CodexLiveAccount> CodexLiveAccounts::find_codex_account(const std::string& account_id) {
    auto found = m_store.account(account_id);
    if (!found) return std::nullopt;
    // Carries the refresh and identity tokens but no access token; that comes from
    // get_codex_account_tokens.
    return clients::codex::CodexLiveAccount{found->account_id, found->chatgpt_account_id, found->refresh_token,
                                            found->id_token, found->token_updated_at_ms};
}

clients::codex::CodexOAuthResult<void>
CodexLiveAccounts::verify_codex_store_against_disk(const std::string& account_id) {
    if (auto checked = m_store.verify_against_disk(account_id); !checked) return checked.error().to_app_error();
    return {};
}

clients::codex::CodexOAuthResult<clients::codex::CodexRefreshUpdate>
CodexLiveAccounts::update_codex_account_after_refresh(const std::string& account_id, const std::string& refresh_token,
                                                      const std::optional<std::string>& id_token,
                                                      std::optional<std::int64_t> token_time_ms, bool authoritative) {
    using U = clients::codex::CodexRefreshUpdate;
    auto outcome =
        m_protocol.update_account_after_refresh(account_id, refresh_token, id_token, token_time_ms, authoritative);
    if (!outcome) return outcome.error().to_app_error();
    switch (*outcome) {
    case CodexAccountUpdateOutcome::Unchanged:
        return U::Unchanged;
    case CodexAccountUpdateOutcome::TimestampOnly:
        return U::TimeAdjusted;
    case CodexAccountUpdateOutcome::Updated:
        return U::Updated;
    // The live side gets one answer for an older token and for an order that cannot be told; in
    // neither case was the offered token taken.
    case CodexAccountUpdateOutcome::IncomingOlder:
    case CodexAccountUpdateOutcome::OrderUnknown:
        return U::Ambiguous;
    case CodexAccountUpdateOutcome::AccountMissing:
        break;
    }
    // Reached for AccountMissing through the break above.
    return U::AccountVanished;
}

clients::codex::CodexOAuthResult<clients::codex::CodexAccountTokens>
CodexLiveAccounts::get_codex_account_tokens(const std::string& account_id) {
    // Gate, then this account's refresh lock: bundles for other accounts, and their
    // adoptions, go on meanwhile; a refresh of this one waits.
    std::shared_lock gate(m_protocol.account_gate());
    if (auto identity = m_protocol.check_codex_account_identity(account_id); !identity)
        return identity.error().to_app_error();
    auto refresh_lock = m_protocol.refresh_lock(account_id);
    // Held until the return, so the access token obtained next and the refresh token read from the
    // store further down belong together.
    std::lock_guard refreshing(*refresh_lock);
    auto token = m_protocol.refresh_tokens_under_lock(account_id);
    if (!token) return token.error().to_app_error();
    // Codex may have refreshed its own login while ours was refreshed: writing our access
    // token with its refresh token (or the reverse) would leave a mixed login behind.
    auto live = clients::codex::match_live_codex_auth_to_account(*this, account_id);
    if (!live) return live.error();
    // No matching live login means there is nothing to reconcile, and the bundle is built from the
    // store alone.
    if (*live) {
        using Outcome = CodexAccountUpdateOutcome;
        // The final false offers the live tokens as not authoritative, so their age against the
        // stored ones decides the outcome.
        auto offered = m_protocol.update_account_after_refresh(account_id, (*live)->refresh_token, (*live)->id_token,
                                                               (*live)->last_refresh_ms, false);
        if (!offered) return offered.error().to_app_error();
        switch (*offered) {
        // In these three cases the stored refresh token still stands, so the access token obtained
        // above still fits it.
        case Outcome::Unchanged:
        case Outcome::TimestampOnly:
        case Outcome::IncomingOlder:
            break;
        // The store has just taken the live login's newer tokens, while `token` came from the
        // earlier ones. The call gives up instead of pairing them; a retry starts from the adopted
        // tokens.
        case Outcome::Updated:
            return CodexOAuthError{Kind::OAuthFailed,
                                   fmt::format("Codex CLI 账号 {} 的磁盘凭据在准备写入期间已刷新；为避免写入混合 "
                                               "token bundle，本次操作已取消，请重试",
                                               account_id)}
                .to_app_error();
        // Without a known order, writing could replace a valid login with a spent one, so the user
        // is asked to sign in again.
        case Outcome::OrderUnknown:
            return CodexOAuthError{Kind::OAuthFailed,
                                   fmt::format("Codex CLI 账号 {} 的磁盘凭据已变化，但无法安全判断 refresh token "
                                               "新旧；为避免覆盖或删除有效登录，本次操作已取消。请先在认证中心重新"
                                               "登录该账号；若仍失败，请移除后重新登录",
                                               account_id)}
                .to_app_error();
        case Outcome::AccountMissing:
            return CodexOAuthError{Kind::AccountNotFound, account_id}.to_app_error();
        }
    }
    // Read again here, because the refresh above may have rotated the refresh or identity token
    // since the identity check.
    auto stored = m_store.account(account_id);
    if (!stored) return CodexOAuthError{Kind::AccountNotFound, account_id}.to_app_error();
    if (!stored->chatgpt_account_id) return AppError::message("解析错误: 账号缺少 chatgpt_account_id，请重新认证");
    // The access token and its time come from the refresh result, the remaining fields from the
    // stored account.
    return clients::codex::CodexAccountTokens{*stored->chatgpt_account_id, token->access_token, stored->id_token,
                                              stored->refresh_token, format_codex_last_refresh(token->obtained_at_ms)};
}

} // namespace quvix::clients::codex::signin
