#pragma once
// Undoing the content-coding of a response body held in memory, for callers that receive
// bodies still compressed. Decoding is capped: no step may produce more than the caller's
// limit, so a small body that expands enormously stops at limit + 1 bytes of output.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "network/http_client.h"

namespace quvix::network {

struct DecodeError {
    enum class Kind : std::uint8_t { Io, LimitExceeded };
    Kind kind = Kind::Io;
    std::string message;     // Io: the decoder's own text
    std::uint64_t limit = 0; // LimitExceeded

    // Io: the message; LimitExceeded: "解压输出超过上限 {} 字节".
    std::string text() const;
    bool operator==(const DecodeError&) const = default;
};

inline constexpr std::uint64_t kNoDecodeLimit = std::numeric_limits<std::uint64_t>::max();

// The response's content-encoding values joined with ", " and lower-cased; nothing when no
// value names a coding (only blank, non-text or `identity` values).
std::optional<std::string> read_content_encoding_header(const HeaderList& headers);

// The decoded bytes; nothing when there is nothing to undo or a coding is not supported
// (then the body is left as it is); or the error of the first failing step.
std::expected<std::optional<std::string>, DecodeError> decode_response_body(std::string_view content_encoding,
                                                                            std::string_view body, std::uint64_t limit);

} // namespace quvix::network
