#pragma once
// The session readers walk parsed lines recursively (hashing, writing back, looking for
// references); a line nested deeper than they are willing to descend is refused up front,
// as if it were not JSON, instead of exhausting the stack.

#include <string_view>

namespace quvix::clients::shared {

inline constexpr int kSessionLineMaxDepth = 128;

// True when no array or object in the JSON text is nested deeper than `limit` levels
// (brackets inside strings do not count). The text need not be valid JSON.
inline bool json_nesting_within(std::string_view text, int limit = kSessionLineMaxDepth) {
    int depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

} // namespace quvix::clients::shared
