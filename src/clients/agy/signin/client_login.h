#pragma once
// The Antigravity client's own Google sign-in, read from and written to the system keychain
// (entry "gemini"/"antigravity"): which stored account the client uses (status) and making a
// stored account its sign-in (switch). The keychain holding it is the macOS one; elsewhere
// status answers no current account and the switch is refused. Tests stand in for macOS with
// QUVIX_TEST_AGY_HOST=macos under the test home and a keychain fake.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/agy/signin/account_manager.h"
#include "clients/agy/signin/google_oauth.h"
#include "clients/agy/signin/login_merge.h"
#include "core/result.h"

namespace quvix::clients::agy::signin {

// Whether the client's sign-in can be read here: macOS, or a test standing in for it.
bool agy_client_login_readable();
AppError agy_unsupported_platform_error();

// The claims of an id_token's payload (signature not checked) when they carry a `sub`.
std::optional<IdentityClaims> decode_agy_id_token_claims(std::string_view id_token);
// The stored or removed account a record belongs to: by refresh token, then by e-mail hint
// (ASCII case ignored). Only id and e-mail are set.
std::optional<IdentityClaims> match_agy_credential_to_account(const StoreFile& store, const Json& record);
// Reads the keychain entry and identifies it. Callers hold the store lock.
Result<CurrentAgyLogin> read_agy_cli_login(const StoreFile& store);
// `agy-login-stash.json` beside the store: {"raw", "saved_at"}, owner-only.
Result<void> write_agy_login_stash(const std::filesystem::path& data_dir, std::string_view raw);

struct AgyAccountStatus {
    std::vector<AgyAccountSummary> accounts;
    std::optional<std::string> current;
};
Result<AgyAccountStatus> agy_account_status(AgyAccountManager& manager);
Result<void> switch_agy_account(AgyAccountManager& manager, const std::string& id);

} // namespace quvix::clients::agy::signin
