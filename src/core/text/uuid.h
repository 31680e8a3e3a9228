#pragma once
// Random identifiers in the UUID text form the stored records use.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quvix::core::text {

// 36 characters, lower-case, hyphenated; the version (4) and RFC 4122 variant bits are set
// over the given random bytes.
std::string uuid_v4_from_random_bytes(std::array<unsigned char, 16> bytes);

// The lower-case hyphenated form of a UUID given hyphenated, as 32 plain hex digits, braced or
// as a URN; none for anything else.
std::optional<std::string> parse_uuid_text(std::string_view text);

} // namespace quvix::core::text
