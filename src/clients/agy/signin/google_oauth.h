#pragma once
// Google's side of an Antigravity sign-in: the endpoint table, the PKCE values and the
// authorize address, the token endpoint (authorization-code and refresh grants), the
// userinfo request, and the credential record a token reply becomes.
//
// Invariants:
//  1. Every request that carries a token or a code follows no redirect, and every reply is
//     read up to a bound (64 KiB): a larger one is refused, never read whole.
//  2. The client id and secret come from the settings; nothing is sent when either is
//     missing. No token, code or secret reaches a log line or an error text.
//  3. The endpoint table points anywhere but Google only while a test holds a guard, or when
//     start-up points it at a loopback stub under a test home.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/agy/signin/credential.h"
#include "clients/shared/signin/oauth_form.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::agy::signin {

using clients::shared::signin::FormFields;

// The Google OAuth client of the Antigravity client. No secret is built in: it comes from the
// settings `agyGoogleClientSecret` (and the id from `agyGoogleClientId`); without one the
// sign-in and every token request answer a clear error. Tests set them with the guard below.
struct AgyGoogleSettings {
    std::string client_id;
    std::optional<std::string> client_secret;
};
AgyGoogleSettings agy_google_settings();
class ScopedAgyGoogleSettings {
  public:
    explicit ScopedAgyGoogleSettings(AgyGoogleSettings settings);
    ~ScopedAgyGoogleSettings();
    ScopedAgyGoogleSettings(const ScopedAgyGoogleSettings&) = delete;
    ScopedAgyGoogleSettings& operator=(const ScopedAgyGoogleSettings&) = delete;

  private:
    std::optional<AgyGoogleSettings> m_previous;
};
// The id and secret, or the error that names the missing setting (never its value).
Result<std::pair<std::string, std::string>> agy_google_client_credentials();

struct AgyGoogleEndpoints {
    std::string authorize{"https://accounts.google.com/o/oauth2/v2/auth"};
    std::string token{"https://oauth2.googleapis.com/token"};
    std::string userinfo{"https://openidconnect.googleapis.com/v1/userinfo"};
    // Cloud Code's internal API on its daily channel; methods are appended after a colon.
    std::string cloudcode_base{"https://daily-cloudcode-pa.googleapis.com/v1internal"};
    // The Google API scopes asked for after "openid", in this order.
    std::vector<std::string> scopes{
        "https://www.googleapis.com/auth/cloud-platform",        "https://www.googleapis.com/auth/userinfo.email",
        "https://www.googleapis.com/auth/userinfo.profile",      "https://www.googleapis.com/auth/cclog",
        "https://www.googleapis.com/auth/experimentsandconfigs", "https://www.googleapis.com/auth/aicode"};
};
AgyGoogleEndpoints agy_google_endpoints();
// Points the table elsewhere until the guard ends (tests, and start-up under a test home).
class ScopedAgyGoogleEndpoints {
  public:
    explicit ScopedAgyGoogleEndpoints(AgyGoogleEndpoints endpoints);
    ~ScopedAgyGoogleEndpoints();
    ScopedAgyGoogleEndpoints(const ScopedAgyGoogleEndpoints&) = delete;
    ScopedAgyGoogleEndpoints& operator=(const ScopedAgyGoogleEndpoints&) = delete;

  private:
    std::optional<AgyGoogleEndpoints> m_previous;
};
// The table with every endpoint under `origin` (a loopback stub): "/google/…", "/cloudcode/…".
AgyGoogleEndpoints agy_google_endpoints_at(const std::string& origin);

inline constexpr std::uint64_t kAgyGoogleReplyLimit = 65536;

struct AgyPkceSession {
    std::string state;          // 32 lower-case hex digits
    std::string code_verifier;  // 43 characters
    std::string code_challenge; // 43 characters
};
Result<AgyPkceSession> new_agy_pkce_session();
std::string build_agy_authorize_url(std::string_view redirect_uri, const AgyPkceSession& session,
                                    std::string_view client_id);

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> token_type;
    std::optional<std::int64_t> expires_in; // Google may send a negative one: already expired
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
};

struct AgyAccountError {
    enum class Kind : std::uint8_t { Cancelled, TokenExchange, LoginExpired, Network, CallbackServer };
    Kind kind = Kind::Network;
    std::string detail;
    std::string display() const;
    bool operator==(const AgyAccountError&) const = default;
};

// A token reply's body read as `TokenResponse` (the status is the caller's).
std::optional<TokenResponse> read_agy_token_response(std::string_view body);
// POSTs the fields to the token endpoint (30 s, no redirect, 64 KiB at most); `abort` ends
// the request early (a sign-in given up while Google answers).
std::expected<TokenResponse, AgyAccountError>
post_google_token_form(const FormFields& fields, std::shared_ptr<const std::atomic<bool>> abort = nullptr);
// The refresh grant with the configured client; a missing id or secret is a TokenExchange
// error naming the setting.
std::expected<TokenResponse, AgyAccountError> refresh_google_token(const std::string& refresh_token);
// Who the access token belongs to (8 s); nothing on any failure.
std::optional<IdentityClaims> fetch_google_userinfo(const std::string& access_token);

// The record of a completed sign-in; none without a non-empty refresh token and id_token.
std::optional<Json> build_agy_credential(const TokenResponse& reply);
// Writes a refresh reply into a stored record (only when its "token" is an object).
void apply_agy_token_refresh(Json& record, const TokenResponse& reply);
// Now (local time) plus `seconds`, RFC 3339 with six fractional digits and a "+hh:mm" offset.
// Counts below 1 are 0; counts past ten years are capped there.
std::string agy_expiry_after(std::int64_t seconds);

} // namespace quvix::clients::agy::signin
