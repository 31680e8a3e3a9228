// Decoding of the string spellings the lexer finds. Kept beside the lexer: what a quoted key
// or string means is part of the same token rules as where it ends.

#include "format/toml/toml_lexer.h"

#include "core/text/unicode.h"

#include <algorithm>
#include <charconv>

namespace quvix::format::toml {

std::string decode_string_repr(std::string_view repr) {
    const bool literal = repr.front() == '\'';
    const bool multi = repr.size() >= 6 && (repr.starts_with("\"\"\"") || repr.starts_with("'''"));
    std::string_view body = multi ? repr.substr(3, repr.size() - 6) : repr.substr(1, repr.size() - 2);
    if (multi) {
        // A line break right after the opening delimiter is not part of the string.
        if (body.starts_with("\r\n"))
            body.remove_prefix(2);
        else if (body.starts_with("\n"))
            body.remove_prefix(1);
    }
    if (literal) return std::string(body);
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c != '\\' || i + 1 >= body.size()) {
            out.push_back(c);
            continue;
        }
        char e = body[++i];
        switch (e) {
        case 'b':
            out.push_back('\b');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 'e':
            out.push_back('\x1b');
            break;
        case '"':
            out.push_back('"');
            break;
        case '\\':
            out.push_back('\\');
            break;
        case 'u':
        case 'U':
        case 'x': {
            std::size_t n = e == 'u' ? 4 : e == 'U' ? 8 : 2;
            std::uint32_t cp = 0;
            std::from_chars(body.data() + i + 1, body.data() + std::min(body.size(), i + 1 + n), cp, 16);
            core::text::encode_utf8(cp, out);
            i += n;
            break;
        }
        default: {
            // A line-ending backslash in a multi-line string swallows the break and the
            // whitespace that follows it.
            std::size_t j = i;
            while (j < body.size() && (body[j] == ' ' || body[j] == '\t' || body[j] == '\r' || body[j] == '\n')) ++j;
            i = j - 1;
            break;
        }
        }
    }
    return out;
}

} // namespace quvix::format::toml
