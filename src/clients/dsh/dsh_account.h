#pragma once
// Signing DeepSeek Harness in to a DeepSeek platform account (the start of an OAuth 2.0
// authorization-code flow with PKCE, S256) and signing it out.
//
// The start binds the loopback callback listener first, then asks the platform for its
// authorization page, checks the answer and only then records the pending sign-in (at most
// one; a new start ends the previous one). Serving the callback and exchanging the code
// belong to the sign-in service; it takes the pending flow from the slot below. Tokens and
// the code verifier are never logged.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/override_cell.h"
#include "core/result.h"

namespace quvix::clients::dsh {

struct DshPkce {
    std::string state;
    std::string code_verifier;
    std::string code_challenge;
};
// 32 random bytes (two random version-4 UUIDs) as unpadded URL-safe Base64: 43 characters.
Result<std::string> random_dsh_token();
Result<DshPkce> generate_dsh_pkce();

// The one HTTPS origin of the platform; a test run points it at a 127.0.0.1 stub.
std::string dsh_platform_origin();
namespace detail {
extern core::OverrideCell<std::string> dsh_platform_origin;
} // namespace detail
// The URL in normalised form when it is on the platform origin with exactly this path and
// has no user information and no fragment.
std::optional<std::string> validate_dsh_platform_url(std::string_view url, std::string_view expected_path);
bool check_dsh_issuer(std::string_view issuer);
// The platform's locale for the interface language: "zh_CN" for a language beginning "zh",
// "en_US" for every other one and for none (the platform knows only these two).
std::string dsh_client_locale(const std::optional<std::string>& language);
std::string dsh_client_locale();

// A platform failure: without a message the platform refused the token.
struct DshPlatformFailure {
    std::optional<std::string> message;
};
std::string dsh_platform_error_text(const DshPlatformFailure& failure);
// POSTs `body` to the platform's `/auth-api/v0/dsh/<action>`; the `biz_data` of the answer.
std::expected<Json, DshPlatformFailure> dsh_platform_request(std::string_view action, const Json& body);

// GETs the platform's `path` with the account token; the `biz_data` of the answer.
std::expected<Json, DshPlatformFailure> dsh_platform_get(std::string_view path, std::string_view token);

struct DshAuthorizePage {
    std::string auth_url;
    std::string authorize_id;
    double lifetime_seconds = 600;
};
// Checks the `auth_init` answer.
Result<DshAuthorizePage> read_dsh_auth_init_answer(const Json& data);

// The pending sign-in the callback task works for.
struct DshLoginFlow {
    std::string flow_id; // the OAuth state
    std::string authorize_id;
    std::string code_verifier;
    std::string redirect_uri;
    double lifetime_seconds = 0;
    std::shared_ptr<void> listener; // the bound callback listener; released when the flow ends
};
// Ends a withdrawn flow: its listener, if it holds one, closes and the platform is told.
void abort_dsh_login_flow(DshLoginFlow flow);

// What the code exchange tells the platform about this computer. The platform knows only the
// Windows client's words, so the device model is always "win32-x64"; the OS version carries
// the Windows version where `cmd /C ver` reports one and is "win32" alone elsewhere.
struct DshClientInfo {
    std::string device_model;
    std::string os_version;
};
DshClientInfo dsh_client_info();
// The version in the output of `ver` ("… [Version 10.0.22631.4460]" gives "10.0.22631"), or
// "" when it names none.
std::string dsh_windows_version_from_ver(std::string_view output);
// "win32 " and the version, trimmed: "win32" alone for an empty version.
std::string dsh_os_version_text(std::string_view windows_version);

// Null once the local sign-in is gone (the platform is told on a best-effort basis).
Result<Json> dsh_account_sign_out();

} // namespace quvix::clients::dsh
