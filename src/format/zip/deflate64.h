#pragma once
// A decoder for Deflate64 ("enhanced deflate", ZIP method 9), which zlib and libzip do not
// read. The stream is deflate with three changes: a 64 KiB window, length code 285 taking
// 16 extra bits over a base of 3 (instead of meaning 258), and distance codes 30 and 31
// (32,769 and 49,153, 14 extra bits each). Everything else, block types and Huffman code
// construction included, is deflate's.
//
// The decoder pulls compressed bytes from a source and pushes decoded bytes to a sink in
// pieces of at most `kInflateChunk` bytes, so neither side is ever held whole in memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "core/result.h"

namespace quvix::format::zip {

inline constexpr std::size_t kInflateChunk = 16384;

// Fills the buffer with the next compressed bytes; 0 means the input has ended.
using CompressedSource = std::function<Result<std::size_t>(std::span<char> buffer)>;
// Takes decoded bytes; false stops decoding early (not an error).
using DecodedSink = std::function<Result<bool>(std::string_view bytes)>;

// Decodes one whole stream. A malformed stream, or input ending before the final block
// does, is an error that names what was wrong. Returns the number of bytes decoded.
Result<std::uint64_t> inflate64(const CompressedSource& source, const DecodedSink& sink);

} // namespace quvix::format::zip
