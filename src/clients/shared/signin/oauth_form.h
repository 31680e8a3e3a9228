#pragma once
// What every vendor's sign-in sends its token endpoint: a form-encoded POST that follows no
// redirect (a token-bearing request never goes to another origin), with a bound on the
// reply it reads, and the OAuth error code of a refused reply.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "network/http_client.h"

namespace quvix::clients::shared::signin {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// A token endpoint's successful reply, as every vendor's sign-in keeps it. Which members a
// vendor must send differs, so each protocol reads the reply with its own rules.
struct OAuthTokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> id_token;
    std::optional<std::int64_t> expires_in;
    bool operator==(const OAuthTokenResponse&) const = default;
};

// application/x-www-form-urlencoded: unreserved bytes as they are, a space as "+", the rest
// as %XX.
std::string form_urlencode(const FormFields& fields);
// The same form, fields in the given order, with the unreserved bytes of RFC 3986 (letters,
// digits, "-", ".", "_", "~") as they are and every other byte, a space too, as %XX: the form
// the GitHub and xAI device sign-ins send.
std::string form_percent_encode(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

// A token reply is a few kilobytes; an endpoint sending more is not one.
inline constexpr std::uint64_t kMaxTokenReplyBytes = 1024 * 1024;

// POSTs the form with the shared client (the user's proxy applies), no redirects followed.
network::HttpResult<network::HttpResponse> post_token_form(const std::string& url, const FormFields& fields,
                                                           std::string_view user_agent,
                                                           std::chrono::milliseconds timeout);

// The error code of an OAuth error body, ASCII lower-cased: `error.code` when `error` is an
// object holding a text `code`, `error` when it is a text, else the top-level text `code`.
std::optional<std::string> extract_oauth_error_code(std::string_view body);

} // namespace quvix::clients::shared::signin
