/*
 * Decodes escapes in one pass, with a lenient and a strict reader that share escaped_byte and part
 * ways over its -1: the first copies the "%" as it stands, the second gives up. The dot tests
 * compare the escaped text in lower case instead of decoding it.
 */
#include "core/text/percent.h"

#include "core/text/ascii.h"

namespace quvix::core::text {

namespace {

// The byte of the escape at `i` (text[i] == '%'), or -1 where it is malformed.
int escaped_byte(std::string_view text, std::size_t i) {
    // Both digits must lie inside the text: "%4" at the end stops here.
    if (i + 2 >= text.size()) return -1;
    const int hi = hex_digit_value(text[i + 1]);
    const int lo = hex_digit_value(text[i + 2]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

} // namespace

std::string percent_decode(std::string_view text, PlusSign plus) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plus == PlusSign::Space) {
            out.push_back(' ');
        } else if (const int byte = c == '%' ? escaped_byte(text, i) : -1; byte >= 0) {
            out.push_back(static_cast<char>(byte));
            // Skips the two digits; decoded bytes are not read again, so "%2541" becomes "%41",
            // not "A".
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        const int byte = escaped_byte(text, i);
        if (byte < 0) return std::nullopt;
        out.push_back(static_cast<char>(byte));
        i += 2;
    }
    return out;
}

bool is_url_single_dot_segment(std::string_view segment) { return segment == "." || ascii_lower(segment) == "%2e"; }

bool is_url_double_dot_segment(std::string_view segment) {
    const std::string lower = ascii_lower(segment);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

} // namespace quvix::core::text
