/*
 * Cuts a token at its two dots and decodes the middle part; the segments are views, so the token's
 * text must outlive them.
 */
#include "core/text/jwt.h"

#include "core/text/base64.h"

namespace quvix::core::text {

std::optional<JwtSegments> split_jwt(std::string_view token) {
    const auto first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
    // Segments may be empty: ".." splits into three, and its claims are an empty text.
    return JwtSegments{token.substr(0, first), token.substr(first + 1, second - first - 1), token.substr(second + 1)};
}

std::optional<std::string> jwt_claims_text(std::string_view token) {
    auto segments = split_jwt(token);
    if (!segments) return std::nullopt;
    return decode_base64url(segments->payload);
}

} // namespace quvix::core::text
