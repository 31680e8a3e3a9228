#pragma once
// The credentials of managed ChatGPT accounts around a Codex provider write: the login the
// write puts into `auth.json` for the account it switches to, and the tokens Codex itself
// rotated in `auth.json` for the account it switches away from, taken back into the account
// store before the file is replaced (or the rotated refresh token would be lost).
//
// The account store, its locks and the token refresh belong to the Codex sign-in manager;
// the live write reaches it only through `CodexAccountAccess` below, which the sign-in
// (`signin/`) implements. Without one (nothing installed it), a write
// that involves a bound account is refused before any file is touched.
//
// Lock order, here and in the manager: the account gate (shared), then an account's refresh
// lock, then the store's lock (inside the manager's calls). The store lock is never held while
// the live file or its marker is read.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"
#include "core/sync/first_come_mutex.h"

namespace quvix::clients::codex {

// Errors of the sign-in manager are message errors.
template <class T> using CodexOAuthResult = Result<T>;

// The sign-in manager's locks: each grants in the order requests arrive.
using CodexLock = core::sync::FirstComeMutex;

// The fields of a stored account the live write relies on.
struct CodexLiveAccount {
    std::string account_id;
    std::optional<std::string> chatgpt_account_id;
    std::string refresh_token;
    std::optional<std::string> id_token;
    std::int64_t token_updated_at_ms = 0; // below 1: unknown
};

// What the store made of tokens offered after a refresh.
enum class CodexRefreshUpdate : std::uint8_t { Unchanged, TimeAdjusted, Updated, Ambiguous, AccountVanished };

// An account's current tokens, refreshed when due.
struct CodexAccountTokens {
    std::string chatgpt_account_id;
    std::string access_token;
    std::optional<std::string> id_token;
    std::string refresh_token;
    std::string last_refresh; // RFC 3339, UTC
};

class CodexAccountAccess {
  public:
    virtual ~CodexAccountAccess() = default;
    // Held shared while a write looks an account up or takes its live tokens in: writes for
    // different accounts run side by side, and none of them while an account is removed or
    // every account is signed out (those hold it exclusively).
    virtual CodexLock& account_gate() = 0;
    // One per account, created on first use; held by whoever refreshes or adopts its tokens.
    virtual std::shared_ptr<CodexLock> get_codex_refresh_lock(const std::string& account_id) = 0;
    // A copy of the stored account, read under the store's read lock.
    virtual std::optional<CodexLiveAccount> find_codex_account(const std::string& account_id) = 0;
    // Called for an account id not found in memory: the store file against the accounts in
    // memory; an error when they disagree (the file gone while accounts remain, the account
    // still in the file, or a damaged file).
    virtual CodexOAuthResult<void> verify_codex_store_against_disk(const std::string& account_id) = 0;
    virtual CodexOAuthResult<CodexRefreshUpdate>
    update_codex_account_after_refresh(const std::string& account_id, const std::string& refresh_token,
                                       const std::optional<std::string>& id_token,
                                       std::optional<std::int64_t> token_time_ms, bool authoritative) = 0;
    // Takes the account gate and the account's refresh lock itself.
    virtual CodexOAuthResult<CodexAccountTokens> get_codex_account_tokens(const std::string& account_id) = 0;
};

struct CodexLiveAdoption {
    enum class Kind : std::uint8_t { Adopted, NotOwned, AccountMissing };
    Kind kind = Kind::NotOwned;
    std::string refresh_token; // the live file's, for `Adopted`
    bool operator==(const CodexLiveAdoption&) const = default;
};

// The live file's tokens when it is the account's, checked against the stored workspace.
struct CodexMatchedLiveTokens {
    std::string refresh_token;
    std::optional<std::string> id_token;
    std::optional<std::int64_t> last_refresh_ms;
};
CodexOAuthResult<std::optional<CodexMatchedLiveTokens>> match_live_codex_auth_to_account(CodexAccountAccess& manager,
                                                                                         const std::string& account_id);

CodexOAuthResult<CodexLiveAdoption> adopt_codex_live_credentials(CodexAccountAccess& manager,
                                                                 const std::string& account_id);
CodexOAuthResult<Json> fetch_codex_account_live_auth(CodexAccountAccess& manager, const std::string& account_id);

// Each on a thread of its own, waited for; an error text becomes a plain message, a thread
// that dies the fixed message of each. No manager: refused with the account named.
Result<Json> run_codex_account_fetch_thread(const std::string& account_id,
                                            const std::shared_ptr<CodexAccountAccess>& manager);
Result<CodexLiveAdoption> run_codex_live_adoption_thread(const std::string& account_id,
                                                         const std::shared_ptr<CodexAccountAccess>& manager);

// Under the live operation: an adopted outgoing login must still be in `auth.json`, still
// the account's and still hold the adopted refresh token.
Result<void> verify_codex_outgoing_live_auth(const std::string& account_id, const CodexLiveAdoption& adoption);

} // namespace quvix::clients::codex
