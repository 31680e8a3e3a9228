/*
 * Turns the raw bytes of a reply body into UTF-8 text. decode_reply_text looks for a byte-order
 * mark first, then takes the label that content_type_charset finds and chooses between a
 * table-driven single-byte conversion and the repair of ill-formed UTF-8. No state is kept between
 * calls.
 */
#include "network/reply_text.h"

#include <algorithm>
#include <array>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/url.h"

namespace quvix::network {

namespace {

// Windows-1252, which the web platform reads for every Latin-1 label: 0x80..0x9F map to
// these code points (the undefined bytes map to themselves).
constexpr std::array<char32_t, 32> kCp1252High = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                                  0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

} // namespace

// Walks the pieces between semicolons and stops at the first one named charset. The media type has
// no '=' and is passed over like any other piece without one. `text/html; Charset="UTF-8"` gives
// utf-8.
std::optional<std::string> content_type_charset(std::string_view content_type) {
    std::string_view rest = content_type;
    while (!rest.empty()) {
        std::size_t semi = rest.find(';');
        std::string_view param = trim_ascii_ws(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        std::size_t eq = param.find('=');
        if (eq == std::string_view::npos) continue;
        if (!core::text::eq_ignore_ascii_case(trim_ascii_ws(param.substr(0, eq)), "charset")) continue;
        std::string_view value = trim_ascii_ws(param.substr(eq + 1));
        // A lone quote is both front and back; without the size test, size() - 2 would wrap
        // around.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return ascii_lower(value);
    }
    return std::nullopt;
}

std::string decode_reply_text(std::optional<std::string_view> content_type, std::string_view body) {
    if (body.starts_with("\xEF\xBB\xBF")) return core::text::to_valid_utf8(body.substr(3));
    const auto charset = content_type ? content_type_charset(*content_type) : std::nullopt;
    static constexpr std::array<std::string_view, 6> kLatin1Labels = {"iso-8859-1", "latin1",       "l1",
                                                                      "us-ascii",   "windows-1252", "cp1252"};
    if (charset && std::find(kLatin1Labels.begin(), kLatin1Labels.end(), *charset) != kLatin1Labels.end()) {
        std::string out;
        out.reserve(body.size());
        for (unsigned char b : body) {
            // Outside 0x80..0x9F the byte is its own code point: 0xE9 becomes U+00E9, while 0x80
            // becomes U+20AC through the table. The loop variable is unsigned so that high bytes
            // do not turn negative and miss the range.
            char32_t cp = b;
            if (b >= 0x80 && b <= 0x9F) cp = kCp1252High[b - 0x80];
            core::text::encode_utf8(cp, out);
        }
        return out;
    }
    return core::text::to_valid_utf8(body);
}

} // namespace quvix::network
