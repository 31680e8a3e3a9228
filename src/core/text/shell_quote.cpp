/*
 * Each function opens a literal, copies the text while rewriting the quote characters that would
 * end it, and closes it, so an empty text still gives a pair of quotes. They take raw text and
 * share no state; quoting a result again would quote its quotes.
 */
#include "core/text/shell_quote.h"

namespace quvix::core::text {

std::string shell_single_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string posix_single_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\"'\"'";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string powershell_single_quote(std::string_view text) {
    std::string out = "'";
    for (std::size_t i = 0; i < text.size();) {
        // Bytes taken by a quote at i: 1 for the ASCII one, 3 for a typographic one, 0 for
        // anything else, a cut-off E2 80 included.
        std::size_t width = 0;
        if (text[i] == '\'') {
            width = 1;
        } else if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80) {
            // U+2018..U+201B: E2 80 98..9B in UTF-8.
            const auto third = static_cast<unsigned char>(text[i + 2]);
            if (third >= 0x98 && third <= 0x9B) width = 3;
        }
        if (width == 0) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        // Written twice, the quote is doubled: it's becomes 'it''s'.
        out.append(text.substr(i, width));
        out.append(text.substr(i, width));
        i += width;
    }
    out.push_back('\'');
    return out;
}

std::string cmd_double_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace quvix::core::text
