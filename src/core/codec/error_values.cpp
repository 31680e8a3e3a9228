#include "core/codec/error_values.h"

#include <string_view>

namespace quvix::core::codec {

std::string without_quoted_values(std::string text) {
    constexpr std::string_view kOpen = "string \"";
    std::size_t at = 0;
    while ((at = text.find(kOpen, at)) != std::string::npos) {
        const std::size_t start = at + kOpen.size();
        // The quoted value ends at the first quote not escaped by a backslash.
        std::size_t end = start;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        if (end >= text.size()) {
            text.replace(start, std::string::npos, "***");
            break;
        }
        text.replace(start, end - start, "***");
        at = start + 3 + 1;
    }
    return text;
}

} // namespace quvix::core::codec
