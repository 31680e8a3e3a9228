#pragma once
// The expiry times the clients write into their own sign-in files: RFC 3339, or a date-time
// without an offset (a fraction allowed), which the clients mean as UTC.

#include <cstdint>
#include <optional>
#include <string>

namespace quvix::clients::shared {

// Seconds since the Unix epoch; none for any other text.
std::optional<std::int64_t> credential_expiry_seconds(const std::string& text);

} // namespace quvix::clients::shared
