#pragma once
// The members of one Claude Code log line that the usage import reads, taken from the line
// without building a tree of the whole line (its message texts and tool output are most of
// its bytes). The meaning is exactly that of reading the line as one JSON object and looking
// each member up: a repeated key gives its last value, a number counts as an integer only when
// it is written as one, and a text that is not one JSON object gives nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quvix::clients::claude {

// A member's value as the import looks at it: its text when it is a string, its value when it
// is an integer that fits 64 bits signed.
struct UsageLineValue {
    bool present = false;
    std::optional<std::string_view> text;
    std::optional<std::int64_t> integer;
    // An integer in 0 … 4,294,967,295, else 0 (a token count).
    std::uint32_t count = 0;
};

struct UsageLine {
    UsageLineValue session_id, uuid, parent_uuid, type, timestamp, api_block_index, thinking_ms;
    bool message_is_object = false;
    UsageLineValue message_id, model, stop_reason;
    bool usage_present = false, usage_is_object = false;
    std::uint32_t input = 0, output = 0, cache_read = 0, cache_creation = 0, cache_creation_1h = 0;
    bool first_content_is_thinking = false;
};

// Reads `text` into `out`; false when the text is not one JSON object. The views in `out`
// stay valid until the next read on this thread.
bool read_usage_line(std::string_view text, UsageLine& out);
// The bytes a caller of read_padded_usage_line leaves readable after the line.
inline constexpr std::size_t kUsageLinePadding = 64;
// As read_usage_line, for a line whose buffer has kUsageLinePadding readable bytes after it
// (whatever they hold): the line is parsed where it lies, without a copy.
bool read_padded_usage_line(std::string_view text, UsageLine& out);
// Gives back the buffers of a huge line (and their share of the pass's memory budget) once
// its views are no longer used; a share left held would hold up the other readers.
void release_usage_line_buffers();

} // namespace quvix::clients::claude
