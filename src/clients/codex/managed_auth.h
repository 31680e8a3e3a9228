#pragma once
// A ChatGPT account this program signed in, written as Codex's live login. An ownership
// marker beside this program's data records which account the live `auth.json` was written
// for (and that file's ChatGPT account and identity), so that a login the user made another
// way, or another account's, is never read back, overwritten or deleted.
//
// No lock is taken here: the sign-in manager serialises refreshes of one account, and the
// live engine one write per client. The rewrite after a refresh compares refresh tokens so
// that a token Codex rotated meanwhile wins over an older refresh result.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::codex {

inline constexpr std::uint32_t kCodexManagedAuthMarkerVersion = 3;

struct CodexManagedOAuthLiveAuthMarker {
    std::uint32_t version = kCodexManagedAuthMarkerVersion;
    std::string account_id;
    std::optional<std::string> chatgpt_account_id;
    std::optional<std::string> user_identity;
    bool operator==(const CodexManagedOAuthLiveAuthMarker&) const = default;
};

struct CodexLiveAuthTokens {
    std::string refresh_token;
    std::optional<std::string> id_token;
    std::optional<std::int64_t> last_refresh_ms;
    std::string chatgpt_account_id;
    bool operator==(const CodexLiveAuthTokens&) const = default;
};

// `codex_managed_oauth_live_auth.json` in the data directory.
std::filesystem::path get_codex_managed_auth_marker_path();

// Missing: the configuration error "文件不存在: {}"; unreadable: I/O error; malformed, a
// required field missing or a key given twice: JSON error naming the path.
Result<CodexManagedOAuthLiveAuthMarker> read_codex_managed_auth_marker(const std::filesystem::path& path);

// The version-3 marker text for the live login (keys in declaration order, two-space
// indent). None when no marker is due: not a managed ChatGPT login, or a blank account id.
Result<std::optional<std::string>> render_codex_managed_auth_marker(const Json& auth, std::string_view account_id);
// The same decision; the marker is written to its file (keys sorted).
Result<void> write_codex_managed_auth_marker(const Json& auth, std::string_view account_id);

// The live login is the account's: a managed ChatGPT login whose account and identity a
// version-3 marker for this account records. An unreadable marker is logged and denies.
bool is_codex_live_auth_owned_by_account(const Json& auth, std::string_view account_id);

// The tokens of the live file on disk when it is the account's (without the ChatGPT id).
std::optional<CodexLiveAuthTokens> read_owned_codex_live_tokens(std::string_view account_id);

// Upgrades a legacy marker first, then reads the account's live tokens; none when the live
// file is missing or not the account's.
Result<std::optional<CodexLiveAuthTokens>>
read_codex_live_auth_for_account(std::string_view account_id, const std::optional<std::string>& stored_id_token);

// After this program refreshed an account: rewrites the live file when it is still the
// account's and still holds `previous_refresh_token`. True when it was rewritten.
Result<bool> update_codex_live_auth_after_refresh(std::string_view account_id, std::string_view previous_refresh_token,
                                                  const Json& new_auth);

// Signing an account out: deletes the live login and the marker when they are the
// account's; a marker naming the account (or unreadable) goes alone when the live file is
// no longer the account's.
Result<void> remove_codex_live_auth_for_account(std::string_view account_id);

// A version 1 or 2 marker naming the account becomes version 3 when the live login proves
// it (its ChatGPT account is the account and its identity that of the stored id token);
// otherwise the operation is refused and nothing changes.
Result<void> upgrade_legacy_codex_auth_marker(const Json& live_auth, std::string_view account_id,
                                              const std::optional<std::string>& stored_id_token);
// The same on the live `auth.json`; a missing live file is success.
Result<void> upgrade_codex_live_auth_marker_for_account(std::string_view account_id,
                                                        const std::optional<std::string>& stored_id_token);

} // namespace quvix::clients::codex
