#pragma once
// A reply body as UTF-8 text, by the character set its Content-Type names.

#include <optional>
#include <string>
#include <string_view>

namespace quvix::network {

// The lower-cased `charset` parameter of a Content-Type value (quotes removed), or none.
std::optional<std::string> content_type_charset(std::string_view content_type);

// The body as UTF-8: a Latin-1 label (which the web platform reads as Windows-1252) is
// converted byte by byte; UTF-8, a missing or an unknown charset keep the bytes, with every
// ill-formed sequence replaced by U+FFFD. A leading UTF-8 byte-order mark is dropped, and then
// the body is UTF-8 whatever the charset says.
std::string decode_reply_text(std::optional<std::string_view> content_type, std::string_view body);

} // namespace quvix::network
