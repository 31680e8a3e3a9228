#pragma once
// The Codex sign-in manager: every ChatGPT account signed in here, loaded once at start-up
// from `codex_oauth_auth.json` and saved after every change, with the access tokens handed
// out for them.
//
// Invariants:
//  1. The file always receives a complete snapshot taken under the store lock; of two saves
//     started one after the other, the later writes the later state.
//  2. At most one refresh per account is in flight (its refresh lock); callers that queued
//     behind a refresh reuse its token.
//  3. A refresh reply is stored only while the account still holds the refresh token that
//     was sent; a reply overtaken by a re-login or a live reconciliation is dropped.
//  4. An account is never removed while a token for it is being provided: provision and
//     setting the default hold the account gate shared, removal and sign-out exclusively.
//  5. Codex's live `auth.json` is rewritten after a refresh only while it is the account's
//     and still holds the used refresh token (clients/codex/managed_auth.h decides).
//
// Lock order: live operation lock, client configuration lock, account gate, store lock,
// refresh-lock map, an account's refresh lock, then single map locks (accounts before
// access tokens). No map lock is held across a network request or a file access.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/app_state.h"
#include "clients/codex/codex_accounts.h"
#include "services/signin/codex/codex_account_store.h"
#include "services/signin/codex/codex_oauth_store.h"
#include "services/signin/codex/login_table.h"

namespace quvix::services::signin::codex {

struct CodexCachedAccessToken {
    std::string access_token;
    std::int64_t expires_at_ms = 0;
    std::int64_t obtained_at_ms = 0;
};

enum class CodexAccountUpdateOutcome : std::uint8_t {
    Unchanged,
    TimestampOnly,
    Updated,
    IncomingOlder,
    OrderUnknown,
    AccountMissing,
};

// Unix milliseconds; tests put a clock of their own in place.
using CodexClock = std::function<std::int64_t()>;
std::int64_t codex_system_clock_ms();

// "2025-01-01T08:30:00.123000000Z": RFC 3339 in UTC with nine fraction digits.
std::string format_codex_last_refresh(std::int64_t unix_ms);

class CodexOAuthManager final : public clients::codex::CodexOAuthManager {
  public:
    // Loads the store (a missing file is no accounts; an unreadable one is moved aside and
    // the manager starts empty). Never fails.
    static std::shared_ptr<CodexOAuthManager> create(const std::filesystem::path& data_dir,
                                                     CodexClock clock = codex_system_clock_ms);
    ~CodexOAuthManager() override;

    // The accounts and their file.
    CodexAccountStore& store() { return m_store; }
    const std::filesystem::path& storage_path() const { return m_store.path(); }
    std::int64_t now_ms() const { return m_clock(); }

    // Saves again when an earlier save failed (at shutdown); no-op otherwise.
    void flush_unsaved_changes() { m_store.flush_unsaved_changes(); }

    // ---- listing, default, removal ----
    CodexOAuthStatus codex_oauth_status();
    CodexResult<void> set_default_codex_account(const std::string& account_id);
    // Error texts are the command's answer.
    Result<void> remove_codex_account(const app::AppState& state, const std::string& account_id);
    Result<void> clear_codex_accounts(const app::AppState& state);

    // ---- refresh lock and token merge ----
    CodexResult<void> check_codex_account_identity(const std::string& account_id);
    CodexResult<CodexAccountUpdateOutcome> update_account_after_refresh(const std::string& account_id,
                                                                        const std::string& refresh_token,
                                                                        std::optional<std::string> id_token,
                                                                        std::optional<std::int64_t> token_time_ms,
                                                                        bool force);

    // ---- access tokens ----
    CodexResult<std::string> refresh_codex_account_tokens(const std::string& account_id);
    // The caller holds the account gate shared and the account's refresh lock.
    CodexResult<CodexCachedAccessToken> refresh_codex_tokens_under_lock(const std::string& account_id);
    std::shared_mutex& account_gate() { return m_gate; }

    // ---- sign-in (pending sign-ins and account registration) ----
    // Puts the account in (replacing one of the same id) and drops its cached token.
    void put_account(const CodexAccountData& account);
    void cache_access_token(const std::string& account_id, const CodexCachedAccessToken& token);
    // The sign-ins in progress (browser_login.h, device_login.cpp).
    CodexLoginTable& logins() { return m_logins; }

    // ---- the live write's hooks (clients/codex/codex_accounts.h) ----
    std::mutex& operation_lock() override { return m_live_operation; }
    std::shared_ptr<std::mutex> get_codex_refresh_lock(const std::string& account_id) override;
    std::optional<clients::codex::CodexAccountData> find_codex_account(const std::string& account_id) override;
    clients::codex::CodexOAuthResult<void> verify_codex_store_against_disk(const std::string& account_id) override;
    clients::codex::CodexOAuthResult<clients::codex::CodexRefreshUpdate>
    update_codex_account_after_refresh(const std::string& account_id, const std::string& refresh_token,
                                       const std::optional<std::string>& id_token,
                                       std::optional<std::int64_t> token_time_ms, bool authoritative) override;
    clients::codex::CodexOAuthResult<clients::codex::CodexAccountTokens>
    get_codex_account_tokens(const std::string& account_id) override;

  private:
    CodexOAuthManager(const std::filesystem::path& data_dir, CodexClock clock);
    CodexResult<std::optional<CodexCachedAccessToken>> fresh_cached_token(const std::string& account_id);

    CodexAccountStore m_store;
    CodexClock m_clock;
    std::shared_mutex m_tokens_mutex;
    std::unordered_map<std::string, CodexCachedAccessToken> m_access_tokens;
    std::shared_mutex m_refresh_locks_mutex;
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> m_refresh_locks;
    std::shared_mutex m_gate;
    CodexLoginTable m_logins;
    std::mutex m_live_operation;
};

// An access token is fresh while at least a minute of it is left.
inline bool codex_token_is_fresh(const CodexCachedAccessToken& token, std::int64_t now_ms) {
    return token.expires_at_ms - now_ms >= 60'000;
}

} // namespace quvix::services::signin::codex
