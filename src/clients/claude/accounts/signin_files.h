#pragma once
// Claude Code's sign-in as the account switch handles it: the sign-in object of
// `.credentials.json` (seven of its keys make up the sign-in; the others belong to the
// folder and stay where they are), the identity (`oauthAccount`) of the global state file,
// fingerprints that compare sign-ins without keeping them, and the identity writer.
// Nothing here logs or returns a token.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clients/claude/accounts/cc_locks.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::claude::accounts {

inline constexpr std::array<std::string_view, 7> kClaudeSigninKeys = {
    "claudeAiOauth",     "organizationUuid", "trustedDeviceToken",
    "enterpriseGateway", "designOauth",      "trustedDeviceEnrolledAfterRefusalAtMs",
    "cloudSessionsOauth"};

// A sign-in file holds a few kilobytes; past this it is not Claude Code's.
inline constexpr std::uint64_t kMaxClaudeSigninBytes = 4ull * 1024 * 1024;

// Where sign-in objects are kept; the file form (`.credentials.json`) is the one in use.
class ClaudeSigninStore {
  public:
    virtual ~ClaudeSigninStore() = default;
    virtual Result<std::optional<Json>> read(const ClaudeConfigLocation& location) const = 0;
    virtual Result<void> write(const ClaudeConfigLocation& location, const Json& value) const = 0;
    virtual Result<void> remove(const ClaudeConfigLocation& location) const = 0;
};

class ClaudeFileSigninStore final : public ClaudeSigninStore {
  public:
    // Missing, empty or blank: none. Not JSON: `claude.snapshot.unreadable`.
    Result<std::optional<Json>> read(const ClaudeConfigLocation& location) const override;
    // Durable and owner-only: a moved sign-in must survive a power loss before its other copy
    // is stripped, and it holds tokens.
    Result<void> write(const ClaudeConfigLocation& location, const Json& value) const override;
    Result<void> remove(const ClaudeConfigLocation& location) const override;
};

struct ClaudeOAuthAccount {
    std::string key; // "<accountUuid>:<organizationUuid>", both trimmed
    std::optional<std::string> email;
    std::optional<std::string> org_name;
    bool operator==(const ClaudeOAuthAccount&) const = default;
};

bool claude_oauth_has_refresh_token(const Json& signin);
// Milliseconds since the epoch; a value below 10^11 is seconds.
std::optional<std::int64_t> claude_refresh_token_expiry_ms(const Json& signin);
bool claude_signin_usable(const Json& signin, std::int64_t now_ms);
std::optional<std::string> claude_organization_uuid(const Json& signin);

std::string build_json_value_fingerprint(const Json& value);
std::optional<std::string> value_fingerprint(const std::optional<Json>& value);
// Of the sign-in keys present, in the fixed order.
std::string claude_signin_fingerprint(const Json& signin);
// `base` without the sign-in keys, followed by the sign-in keys of `source`.
Json extract_claude_identity_fields(const std::optional<Json>& base, const Json& source);
// Only the sign-in keys of `signin`.
Json claude_signin_keys_only(const Json& signin);

// The usable sign-in of a location; none when there is none or it expired.
Result<std::optional<Json>> read_usable_claude_credentials(const ClaudeSigninStore& store,
                                                           const ClaudeConfigLocation& location, std::int64_t now_ms);
// Writes back the stored object without the sign-in keys; deletes the file when nothing remains.
Result<void> strip_claude_signin(const ClaudeSigninStore& store, const ClaudeConfigLocation& location,
                                 const Json& stored);

std::optional<ClaudeOAuthAccount> read_claude_oauth_account_identity(const Json& global_state);
// None when the file cannot be read or is not JSON.
std::optional<Json> read_json_value_file(const std::filesystem::path& path);
std::optional<Json> read_claude_global_state(const ClaudeConfigLocation& location);
std::optional<ClaudeOAuthAccount> read_claude_oauth_account(const ClaudeConfigLocation& location);
// The identity of `.claude.json` directly inside `dir`.
std::optional<ClaudeOAuthAccount> read_claude_oauth_account_in_dir(const std::filesystem::path& dir);

// None without a sign-in or without a refresh token; otherwise the global state's identity,
// which must exist and agree with the sign-in's organisation (`claude.snapshot.owner_unknown`).
Result<std::optional<ClaudeOAuthAccount>> identify_claude_snapshot_owner(const std::optional<Json>& signin,
                                                                         const std::optional<Json>& global_state);

// Sets (or, with none, removes) `oauthAccount` of a global state file under its lock, drops
// the per-account caches and marks onboarding done; every other key is kept.
Result<void> write_claude_json_identity(const std::filesystem::path& global_state_path,
                                        const std::optional<Json>& oauth_account);

AppError claude_snapshot_error(std::string_view key);

} // namespace quvix::clients::claude::accounts
