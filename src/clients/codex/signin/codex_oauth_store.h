#pragma once
// The records of the Codex (ChatGPT account) sign-in: the account store file
// `codex_oauth_auth.json`, the sign-in error with its display texts, the account summary the
// page lists, the token endpoint's reply and the claims read from its tokens.
//
// `refresh_token` and `id_token` are secrets: no log line, page record or error text holds
// them; log lines name accounts by id or count only.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/shared/signin/oauth_form.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::codex::signin {

inline constexpr const char* kCodexOAuthLogTarget = "quvix_lib::accounts::codex_oauth_auth";
inline constexpr const char* kCodexStoreFileName = "codex_oauth_auth.json";

struct CodexOAuthError {
    enum class Kind : std::uint8_t {
        AuthorizationPending,
        AccessDenied,
        ExpiredToken,
        OAuthFailed,
        DuplicateAccount,
        RefreshTokenInvalid,
        Network,
        Parse,
        Io,
        AccountNotFound,
        BoundAccountUnavailable,
        // A neighbouring service's error whose display text is already this sign-in's own
        // sentence (the live-login checks); shown as it is.
        Relayed,
    };
    Kind kind = Kind::OAuthFailed;
    std::string detail;

    std::string display() const;
    AppError to_app_error() const { return AppError::message(display()); }
    bool operator==(const CodexOAuthError&) const = default;
};

template <class T> using CodexResult = std::expected<T, CodexOAuthError>;

// A failed file operation as this sign-in's `Io` error: the system's own text, without the
// path the file layer puts before it; an error of another kind (a store that may not be
// written) as it reads.
CodexOAuthError codex_io_error(const AppError& error);

inline std::unexpected<CodexOAuthError> codex_error(CodexOAuthError::Kind kind, std::string detail = {}) {
    return std::unexpected(CodexOAuthError{kind, std::move(detail)});
}

struct CodexAccountData {
    std::string account_id;
    std::optional<std::string> chatgpt_account_id;
    std::optional<std::string> email;
    std::string refresh_token;
    std::int64_t authenticated_at = 0; // Unix seconds
    std::optional<std::string> id_token;
    std::int64_t token_updated_at_ms = 0; // below 1: no time recorded
    bool operator==(const CodexAccountData&) const = default;
};

struct CodexOAuthStore {
    std::uint32_t version = 0;
    std::map<std::string, CodexAccountData> accounts;
    std::optional<std::string> default_account_id;
    bool operator==(const CodexOAuthStore&) const = default;
};

// The store file's text: a repeated key, a missing required key or a wrong type is the
// reader's error text.
std::expected<CodexOAuthStore, std::string> parse_codex_oauth_store(std::string_view text);
// The store from the file's parsed value: the reader's error text alone, with no place in the
// text (the disk check reads the file this way).
std::expected<CodexOAuthStore, std::string> read_codex_oauth_store(const Json& value);
// Version 2, keys in the table's order, pretty-printed; `default_account_id` left out when
// there is none.
std::string render_codex_oauth_store(const std::map<std::string, CodexAccountData>& accounts,
                                     const std::optional<std::string>& default_account_id);

// The greatest `authenticated_at`; between equal values the smallest key in byte order.
std::optional<std::string> most_recent_codex_account_id(const std::map<std::string, CodexAccountData>& accounts);

// The public GitHub host name every non-GitHub summary carries.
inline constexpr const char* kPublicGithubDomain = "github.com";

struct CodexAccountSummary {
    std::string id;
    std::string login;
    std::string github_domain = kPublicGithubDomain;
    std::optional<std::string> avatar_url;
    std::int64_t authenticated_at = 0;
    bool reauth_required = true;
    bool operator==(const CodexAccountSummary&) const = default;
};
CodexAccountSummary summarize_codex_account(const CodexAccountData& account);

// Whether the id token yields a stable user identity (format_codex_id_token_identity). The
// answer is remembered per token text: every token provision and every listing asks it of
// the same few tokens, and decoding one is most of their cost.
bool codex_id_token_proves_identity(const std::string& id_token);

struct CodexOAuthStatus {
    bool authenticated = false;
    std::optional<std::string> username;
    std::optional<std::string> default_account_id;
    std::vector<CodexAccountSummary> accounts;
};
// Default first, then newest sign-in, then login in byte order; stable.
std::vector<CodexAccountSummary> list_codex_accounts_sorted(const std::map<std::string, CodexAccountData>& accounts,
                                                            const std::optional<std::string>& default_account_id);

// ---- token endpoint -------------------------------------------------------------------------

using shared::signin::OAuthTokenResponse;
std::expected<OAuthTokenResponse, std::string> parse_oauth_token_response(std::string_view body);

// The reply that starts a device sign-in. `interval` is kept as sent (a number or a text, any
// JSON value but null); the device sign-in interprets it.
struct CodexDeviceCodeResponse {
    std::string device_auth_id;
    std::string user_code;
    std::optional<Json> interval;
    std::optional<std::uint64_t> expires_in;
};
std::expected<CodexDeviceCodeResponse, std::string> parse_codex_device_code_response(std::string_view body);
// The device poll's answer once the user approved: the code to exchange and its verifier.
struct CodexDevicePollSuccess {
    std::string authorization_code;
    std::string code_verifier;
};
std::expected<CodexDevicePollSuccess, std::string> parse_codex_device_poll_success(std::string_view body);

struct CodexTokenClaims {
    std::optional<std::string> chatgpt_account_id;
    std::optional<std::string> email;
    std::optional<std::string> auth_chatgpt_account_id; // inside the service's namespaced claim
};
// The payload of a three-part JWT whose middle part is base64url without padding; the
// header and signature are neither read nor checked.
std::optional<CodexTokenClaims> decode_jwt_claims(std::string_view token);
// (ChatGPT workspace id, e-mail) of a reply: the id token first, the access token after.
std::pair<std::optional<std::string>, std::optional<std::string>>
extract_codex_account_identity(const OAuthTokenResponse& reply);
// The reply's workspace id and rotated refresh token into the record; true when it changed.
bool apply_token_reply_to_account(CodexAccountData& account, const OAuthTokenResponse& reply);

} // namespace quvix::clients::codex::signin
