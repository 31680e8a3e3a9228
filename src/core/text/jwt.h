#pragma once
// The parts of a compact JWT ("header.payload.signature", each base64url without padding) as
// the sign-ins read their tokens. Nothing here checks a signature: the tokens come from the
// vendor over TLS or from the user's own files, and only their claims are read.

#include <optional>
#include <string>
#include <string_view>

namespace quvix::core::text {

struct JwtSegments {
    std::string_view header;
    std::string_view payload;
    std::string_view signature;
};

// The three segments, as they stand; none unless there are exactly three.
std::optional<JwtSegments> split_jwt(std::string_view token);

// The claims of a three-segment token as JSON text, its payload decoded by decode_base64url.
// The caller reads the text with its own codec, so that a claim written twice is seen.
std::optional<std::string> jwt_claims_text(std::string_view token);

} // namespace quvix::core::text
