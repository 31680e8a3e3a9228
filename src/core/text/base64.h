#pragma once
// Base64 both ways: the standard alphabet as image payloads and stored logins carry it, and
// the URL alphabet without padding (RFC 4648 section 5) as tokens and PKCE challenges do.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quvix::core::text {

// Standard Base64 ("+" and "/") with "=" padding.
std::string encode_base64(std::string_view bytes);
// Standard Base64 ("+" and "/") with the padding required and canonical (the bits the padding
// drops are zero); none for any other text, white space included.
std::optional<std::string> decode_canonical_base64(std::string_view text);
// The same check without a copy: the decoded size, the bytes appended to `out` when given.
std::optional<std::size_t> decode_canonical_base64_into(std::string_view text, std::string* out);

// The URL alphabet ("-" and "_") without padding.
std::string encode_base64url(std::string_view bytes);
// The URL alphabet without padding; none for "=", any other character, or a length that
// leaves a lone symbol. The bits of the last symbol beyond the last byte are not looked at.
std::optional<std::string> decode_base64url(std::string_view text);
// As decode_base64url, and none unless those last bits are zero: one text per byte string.
std::optional<std::string> decode_canonical_base64url(std::string_view text);

} // namespace quvix::core::text
