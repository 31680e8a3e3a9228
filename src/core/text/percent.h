#pragma once
// Percent-escaped text made bytes again (URL paths, query values, link parameters, headers).
// One reading for every caller: "%XX" with two hexadecimal digits is a byte, in either case.

#include <optional>
#include <string>
#include <string_view>

namespace quvix::core::text {

enum class PlusSign { Literal, Space };

// A malformed escape ("%", "%4", "%zz") stays as written; with PlusSign::Space a "+" is a space
// (application/x-www-form-urlencoded). The bytes are returned as decoded, valid UTF-8 or not.
std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::Literal);

// As above, but a malformed escape refuses the whole text (a request target, a file URL).
std::optional<std::string> percent_decode_strict(std::string_view text);

// A URL path segment that a URL parser reads as "." or "..", escaped or not ("%2e", ".%2E").
bool is_url_single_dot_segment(std::string_view segment);
bool is_url_double_dot_segment(std::string_view segment);

} // namespace quvix::core::text
