#include "clients/codex/sessions/text_util.h"

#include "core/text/unicode.h"

namespace quvix::clients::codex::sessions {

std::string fold_white_space(std::string_view text) {
    // Walk by code points: a white-space character ends a word. Ill-formed bytes are kept as
    // they are, they are no white space.
    std::string out;
    std::size_t pos = 0;
    bool pending_space = false;
    while (pos < text.size()) {
        std::size_t len = 1;
        unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b >= 0xF0)
            len = 4;
        else if (b >= 0xE0)
            len = 3;
        else if (b >= 0xC0)
            len = 2;
        if (pos + len > text.size()) len = 1;
        std::string_view ch = text.substr(pos, len);
        if (core::text::trim_white_space(ch).empty()) {
            pending_space = !out.empty();
        } else {
            if (pending_space) out += ' ';
            pending_space = false;
            out += ch;
        }
        pos += len;
    }
    return out;
}

} // namespace quvix::clients::codex::sessions
