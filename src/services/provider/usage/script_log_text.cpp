#include "services/provider/usage/script_log_text.h"

#include "core/text/unicode.h"

namespace quvix::services::provider::usage {

bool is_not_snippet_line(std::string_view line) {
    std::string_view rest = core::text::trim_white_space(line);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
    rest = core::text::trim_white_space(rest);
    return rest.empty() || rest.front() != '|';
}

std::string compact_error_text_for_log(std::string_view text) {
    std::string out;
    bool first = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool has_break = end != std::string_view::npos;
        if (!has_break) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (has_break && line.ends_with('\r')) line.remove_suffix(1);
        if (is_not_snippet_line(line)) {
            if (!first) out.push_back('\n');
            out.append(line);
            first = false;
        }
        start = end + 1;
    }
    return out;
}

} // namespace quvix::services::provider::usage
