#pragma once
// Bounds on the command arguments that become a search, a pattern or a path. The page never
// sends texts anywhere near them; a longer one is refused with the command's argument error
// before it is copied, lowercased or searched, so a 30 MB query costs nothing but its parse.

#include <cstddef>
#include <string>

#include <fmt/format.h>

#include "core/codec/args.h"

namespace quvix::commands {

// A search text: the session content search, the skill search.
inline constexpr std::size_t kMaxQueryTextBytes = 4096;
// A filter value (a client, a provider or a model name) and an id that names a record.
inline constexpr std::size_t kMaxFilterTextBytes = 4096;
// A path: the longest Windows path is 32,767 UTF-16 units.
inline constexpr std::size_t kMaxPathTextBytes = 32767 * 3;

// A reader for ArgReader::get_with / get_optional_with: the text codec's reading of a string
// of at most `max_bytes` bytes; a longer one is "text longer than <max_bytes> bytes".
inline auto bounded_text(std::size_t max_bytes) {
    return [max_bytes](const Json& value) -> core::codec::ReadResult<std::string> {
        if (value.is_string() && value.get_ref<const std::string&>().size() > max_bytes)
            return std::unexpected(core::codec::ReadError(fmt::format("text longer than {} bytes", max_bytes)));
        return core::codec::Codec<std::string>::read(value);
    };
}

} // namespace quvix::commands
