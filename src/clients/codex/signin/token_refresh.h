#pragma once
// The exchange of a ChatGPT account's refresh token for fresh tokens at the sign-in
// service's token endpoint: one request, never retried, and the classification of its
// failures (a refresh token refused for good against every other failure).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clients/codex/signin/codex_oauth_store.h"

namespace quvix::network {
struct TransportError;
} // namespace quvix::network

namespace quvix::clients::codex::signin {

// The Codex CLI's public OAuth client, which the browser and device sign-ins use too.
inline constexpr const char* kCodexOAuthClientId = "app_EMoamEEZ73f0CkXaXp7hrann";
inline constexpr const char* kCodexOAuthUserAgent = "quvix-codex-oauth";

// `/oauth/token` of the sign-in service in the endpoint table.
std::string codex_token_endpoint();

CodexResult<OAuthTokenResponse> request_codex_token_refresh(const std::string& refresh_token);

// 401 whatever the code; otherwise one of the four codes that retire a refresh token.
bool is_refresh_token_rejected(std::uint16_t status, const std::optional<std::string>& code);

// Now plus `expires_in` seconds, or plus one hour without it.
std::int64_t compute_access_token_expires_at_ms(std::optional<std::int64_t> expires_in, std::int64_t now_ms);

// A refused token reply as the sign-in's error: a rejected refresh token, or the token-fetch
// error "{prefix}{status} - {body}".
CodexOAuthError codex_token_http_error(std::uint16_t status, const std::string& body, std::string_view prefix);
// A transport failure of a token request: no reply is `Network`; a reply whose body could not
// be read is `Parse` for a success and the status's error (with an empty body) otherwise.
CodexOAuthError codex_token_transport_error(const network::TransportError& error, std::string_view prefix);

} // namespace quvix::clients::codex::signin
