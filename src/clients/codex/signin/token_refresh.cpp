#include "clients/codex/signin/token_refresh.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "clients/shared/signin/oauth_form.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "network/http_client.h"
#include "network/reply_text.h"

namespace quvix::clients::codex::signin {

using clients::shared::signin::extract_oauth_error_code;
using clients::shared::signin::post_token_form;

namespace {

constexpr std::chrono::milliseconds kCodexRefreshTimeout{30'000};

std::string codex_transport_text(const network::TransportError& error) { return error.message; }

} // namespace

std::string codex_token_endpoint() { return network::vendor_endpoints().chatgpt_auth_issuer + "/oauth/token"; }

bool is_refresh_token_rejected(std::uint16_t status, const std::optional<std::string>& code) {
    if (status == 401) return true;
    if (!code) return false;
    return *code == "invalid_grant" || *code == "refresh_token_reused" || *code == "refresh_token_expired" ||
           *code == "refresh_token_invalidated";
}

std::int64_t compute_access_token_expires_at_ms(std::optional<std::int64_t> expires_in, std::int64_t now_ms) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const std::int64_t seconds = expires_in.value_or(3600);
    // An absurd lifetime saturates instead of wrapping into the past or the far future.
    if (seconds > (max - now_ms) / 1000) return max;
    if (seconds < (min + (now_ms > 0 ? 0 : -now_ms)) / 1000) return min;
    return now_ms + seconds * 1000;
}

CodexOAuthError codex_token_http_error(std::uint16_t status, const std::string& body, std::string_view prefix) {
    const auto code = extract_oauth_error_code(body);
    if (is_refresh_token_rejected(status, code)) {
        core::log::log_target(kCodexOAuthLogTarget)
            ->warn("[CodexOAuth] refresh token rejected: HTTP {}, code={}", network::format_status(status),
                   code ? *code : std::string("none"));
        return {CodexOAuthError::Kind::RefreshTokenInvalid, {}};
    }
    return {CodexOAuthError::Kind::OAuthFailed, fmt::format("{}{} - {}", prefix, network::format_status(status), body)};
}

CodexOAuthError codex_token_transport_error(const network::TransportError& error, std::string_view prefix) {
    // The head had arrived: a reply whose body could not be read, not a missing reply. A
    // failed status is judged with the empty body.
    if (error.head_status && (*error.head_status < 200 || *error.head_status > 299))
        return codex_token_http_error(*error.head_status, "", prefix);
    if (error.kind == network::TransportErrorKind::BodyTooLarge || error.head_status)
        return {CodexOAuthError::Kind::Parse, codex_transport_text(error)};
    return {CodexOAuthError::Kind::Network, codex_transport_text(error)};
}

CodexResult<OAuthTokenResponse> request_codex_token_refresh(const std::string& refresh_token) {
    // An account whose stored token could not be opened on this machine holds none: that is a
    // spent sign-in (the caller may still adopt Codex's own), not a request worth sending.
    if (core::text::is_blank(refresh_token)) return codex_error(CodexOAuthError::Kind::RefreshTokenInvalid);
    auto reply = post_token_form(codex_token_endpoint(),
                                 {{"grant_type", "refresh_token"},
                                  {"refresh_token", refresh_token},
                                  {"client_id", kCodexOAuthClientId},
                                  {"scope", "openid profile email"}},
                                 kCodexOAuthUserAgent, kCodexRefreshTimeout);
    if (!reply) return std::unexpected(codex_token_transport_error(reply.error(), "Refresh 失败: "));
    if (reply->status >= 200 && reply->status <= 299) {
        auto decoded = parse_oauth_token_response(reply->body);
        if (!decoded) return codex_error(CodexOAuthError::Kind::Parse, decoded.error());
        return std::move(*decoded);
    }
    // A refusal's body is told as text, by the character set its reply names.
    return std::unexpected(codex_token_http_error(
        reply->status, network::decode_reply_text(reply->header("Content-Type"), reply->body), "Refresh 失败: "));
}

} // namespace quvix::clients::codex::signin
