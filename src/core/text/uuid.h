#pragma once
// Random identifiers in the UUID text form the stored records use.

#include <array>
#include <string>

namespace quvix::core::text {

// 36 characters, lower-case, hyphenated; the version (4) and RFC 4122 variant bits are set
// over the given random bytes.
std::string uuid_v4_from_random_bytes(std::array<unsigned char, 16> bytes);

} // namespace quvix::core::text
