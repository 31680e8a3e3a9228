#pragma once
// The OAuth side of the ChatGPT sign-in: the access tokens handed out for the stored accounts,
// their refresh at the sign-in service, the merge of tokens offered by a refresh or by Codex's
// own login into the store, and the sign-ins in progress (the browser and device sign-ins,
// browser_login.h, run over this table).
//
// Invariants (with those of codex_oauth_manager.h):
//  1. At most one refresh per account is in flight (its refresh lock); callers that queued
//     behind a refresh reuse its token.
//  2. A refresh reply is stored only while the account still holds the refresh token that
//     was sent; a reply overtaken by a re-login or a live reconciliation is dropped.
//  3. Codex's live `auth.json` is rewritten after a refresh only while it is the account's
//     and still holds the used refresh token (clients/codex/managed_auth.h decides).
//
// No map lock is held across a network request or a file access.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "clients/codex/codex_accounts.h"
#include "clients/codex/signin/codex_account_store.h"
#include "clients/codex/signin/login_table.h"
#include "clients/shared/signin/account_locks.h"

namespace quvix::clients::codex::signin {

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

// An access token is fresh while at least a minute of it is left.
inline bool codex_token_is_fresh(const CodexCachedAccessToken& token, std::int64_t now_ms) {
    return token.expires_at_ms - now_ms >= 60'000;
}

class CodexOAuthProtocol {
  public:
    // `live` is how the Codex live write sees the sign-in: the live login is matched to an
    // account through it.
    CodexOAuthProtocol(CodexAccountStore& store, clients::codex::CodexAccountAccess& live, CodexClock clock);

    std::int64_t now_ms() const { return m_clock(); }
    // Held shared while a token is provided or the default set, exclusively by removal and
    // sign-out: an account never goes while a token for it is being provided.
    clients::codex::CodexLock& account_gate() { return m_gate; }
    // The sign-ins in progress (browser_login.h, device_login.cpp).
    CodexLoginTable& logins() { return m_logins; }
    // One per account, created on first use.
    std::shared_ptr<clients::codex::CodexLock> refresh_lock(const std::string& account_id) {
        return m_refresh_locks.for_account(account_id);
    }

    // ---- token merge ----
    CodexResult<void> check_codex_account_identity(const std::string& account_id);
    CodexResult<CodexAccountUpdateOutcome> update_account_after_refresh(const std::string& account_id,
                                                                        const std::string& refresh_token,
                                                                        std::optional<std::string> id_token,
                                                                        std::optional<std::int64_t> token_time_ms,
                                                                        bool force);

    // ---- access tokens ----
    CodexResult<std::string> refresh_account_tokens(const std::string& account_id);
    // The caller holds the account gate shared and the account's refresh lock.
    CodexResult<CodexCachedAccessToken> refresh_tokens_under_lock(const std::string& account_id);

    // ---- sign-in ----
    // Puts the account in (replacing one of the same id) and drops its cached token.
    void put_account(const CodexAccountData& account);
    void cache_access_token(const std::string& account_id, const CodexCachedAccessToken& token);
    // An account removed, or every account when none is named (sign-out): its cached token,
    // its refresh lock and its re-login target go; a sign-out also ends every sign-in under way.
    void forget(const std::optional<std::string>& account_id);

  private:
    CodexResult<std::optional<CodexCachedAccessToken>> fresh_cached_token(const std::string& account_id);

    CodexAccountStore& m_store;
    clients::codex::CodexAccountAccess& m_live;
    CodexClock m_clock;
    clients::codex::CodexLock m_tokens_mutex;
    std::unordered_map<std::string, CodexCachedAccessToken> m_access_tokens;
    clients::shared::signin::AccountLocks<clients::codex::CodexLock> m_refresh_locks;
    clients::codex::CodexLock m_gate;
    CodexLoginTable m_logins;
};

} // namespace quvix::clients::codex::signin
