// The one-sided checks that let the scanner and the checker vouch for text without asking
// the validating reader (see toml_sureness.h for what "sure" promises).

#include "format/toml/toml_sureness.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quvix::format::toml {

// No control characters but tab and line breaks (LF or CR LF), and strictly well-formed
// UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool plain_text(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Sixteen bytes at a time: printable ASCII, tabs and line feeds pass together, and the
        // first byte that needs a closer look is found from the mask, so a line feed every
        // few dozen bytes does not drop the loop back to single bytes.
        if (i + 16 <= n) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i printable =
                _mm_and_si128(_mm_cmpgt_epi8(w, _mm_set1_epi8(0x1F)), _mm_cmplt_epi8(w, _mm_set1_epi8(0x7F)));
            const __m128i breaks =
                _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(w, _mm_set1_epi8('\n')));
            const unsigned passing = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(printable, breaks)));
            if (passing == 0xFFFFu) {
                i += 16;
                continue;
            }
            i += static_cast<std::size_t>(__builtin_ctz(~passing));
        }
#else
        // Eight printable ASCII bytes at a time: the common case.
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
            // A byte below 0x20, a byte of 0x7F, or a byte with its high bit set.
            std::uint64_t low = (w - ones * 0x20) & ~w & highs;
            std::uint64_t del = ((w ^ (ones * 0x7F)) - ones) & ~(w ^ (ones * 0x7F)) & highs;
            if (((low | del) | (w & highs)) == 0) {
                i += 8;
                continue;
            }
        }
#endif
        unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7F) {
            ++i;
            continue;
        }
        if (c == '\t' || c == '\n') {
            ++i;
            continue;
        }
        if (c == '\r') {
            if (i + 1 < n && p[i + 1] == '\n') {
                i += 2;
                continue;
            }
            return false;
        }
        if (c < 0x80) return false;
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char b = p[i + k];
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
        if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
        i += len;
    }
    return true;
}

namespace {

bool sure_is_digit(char c) { return c >= '0' && c <= '9'; }

bool sure_is_hex_digit(char c) { return sure_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The escapes of a basic string body (delimiters removed): the TOML 1.0 ones only, code
// points that are scalar values, and in multi-line strings line-ending backslashes.
bool sure_escapes(std::string_view body, bool multi) {
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') continue;
        if (++i >= body.size()) return false;
        char e = body[i];
        switch (e) {
        case 'b':
        case 't':
        case 'n':
        case 'f':
        case 'r':
        case '"':
        case '\\':
            break;
        case 'u':
        case 'U': {
            std::size_t digits = e == 'u' ? 4 : 8;
            if (i + digits >= body.size()) return false;
            std::uint32_t cp = 0;
            for (std::size_t k = 1; k <= digits; ++k) {
                char h = body[i + k];
                if (!sure_is_hex_digit(h)) return false;
                cp = cp * 16 + static_cast<std::uint32_t>(sure_is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
            i += digits;
            break;
        }
        default: {
            if (!multi) return false;
            // A line-ending backslash: only spaces or tabs may stand between it and the break.
            std::size_t j = i;
            while (j < body.size() && (body[j] == ' ' || body[j] == '\t')) ++j;
            if (j < body.size() && body[j] == '\n') {
                i = j;
                break;
            }
            if (j + 1 < body.size() && body[j] == '\r' && body[j + 1] == '\n') {
                i = j + 1;
                break;
            }
            return false;
        }
        }
    }
    return true;
}

} // namespace

// A string or quoted key as written, delimiters included.
bool sure_string(std::string_view repr, bool allow_multi) {
    const char q = repr.front();
    const bool multi = repr.size() >= 6 && repr[1] == q && repr[2] == q;
    if (multi && !allow_multi) return false;
    std::string_view body = multi ? repr.substr(3, repr.size() - 6) : repr.substr(1, repr.size() - 2);
    // A loop rather than find_first_of, which calls memchr once per character.
    if (!multi && std::any_of(body.begin(), body.end(), [](char c) { return c == '\r' || c == '\n'; })) return false;
    if (q == '\'') return true;
    return sure_escapes(body, multi);
}

namespace {

// Digits with single underscores between them; counts the digits.
bool digit_run(std::string_view s, bool (*digit)(char), std::size_t& count) {
    count = 0;
    if (s.empty() || !digit(s.front()) || !digit(s.back())) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            if (!digit(s[i + 1])) return false; // the last character is a digit, so i + 1 exists
        } else if (digit(s[i])) {
            ++count;
        } else {
            return false;
        }
    }
    return true;
}

bool two_digits(std::string_view s, std::size_t at, int max) {
    if (at + 2 > s.size() || !sure_is_digit(s[at]) || !sure_is_digit(s[at + 1])) return false;
    return (s[at] - '0') * 10 + (s[at + 1] - '0') <= max;
}

// HH:MM:SS with an optional fraction of up to nine digits.
bool sure_time(std::string_view s) {
    if (s.size() < 8 || s[2] != ':' || s[5] != ':') return false;
    if (!two_digits(s, 0, 23) || !two_digits(s, 3, 59) || !two_digits(s, 6, 59)) return false;
    if (s.size() == 8) return true;
    std::string_view fraction = s.substr(8);
    if (fraction[0] != '.' || fraction.size() < 2 || fraction.size() > 10) return false;
    return std::all_of(fraction.begin() + 1, fraction.end(), sure_is_digit);
}

// YYYY-MM-DD; the days a month may lack are left to the reader.
bool sure_date(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    if (!std::all_of(s.begin(), s.begin() + 4, sure_is_digit)) return false;
    return two_digits(s, 5, 12) && s.substr(5, 2) != "00" && two_digits(s, 8, 28) && s.substr(8, 2) != "00";
}

bool sure_datetime(std::string_view s) {
    if (s.size() >= 3 && s[2] == ':') return sure_time(s);
    if (s.size() == 10) return sure_date(s);
    if (s.size() < 19 || !sure_date(s.substr(0, 10)) || (s[10] != 'T' && s[10] != ' ')) return false;
    std::string_view time = s.substr(11);
    if (time.back() == 'Z') return sure_time(time.substr(0, time.size() - 1));
    if (time.size() >= 14 && (time[time.size() - 6] == '+' || time[time.size() - 6] == '-')) {
        std::string_view offset = time.substr(time.size() - 5);
        if (offset[2] != ':' || !two_digits(offset, 0, 23) || !two_digits(offset, 3, 59)) return false;
        return sure_time(time.substr(0, time.size() - 6));
    }
    return sure_time(time);
}

bool sure_number(std::string_view s) {
    auto bin = [](char c) { return c == '0' || c == '1'; };
    auto oct = [](char c) { return c >= '0' && c <= '7'; };
    std::size_t count = 0;
    if (s.starts_with("0x")) return digit_run(s.substr(2), sure_is_hex_digit, count) && count <= 15;
    if (s.starts_with("0o")) return digit_run(s.substr(2), oct, count) && count <= 20;
    if (s.starts_with("0b")) return digit_run(s.substr(2), bin, count) && count <= 62;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    std::size_t int_end = s.find_first_of(".eE");
    std::string_view int_part = s.substr(0, int_end);
    std::size_t int_digits = 0;
    if (!digit_run(int_part, sure_is_digit, int_digits)) return false;
    if (int_part.size() > 1 && int_part[0] == '0') return false;
    if (int_end == std::string_view::npos) return int_digits <= 18;
    std::string_view rest = s.substr(int_end);
    std::size_t frac_digits = 0;
    if (rest[0] == '.') {
        std::size_t frac_end = rest.find_first_of("eE");
        if (!digit_run(rest.substr(1, frac_end == std::string_view::npos ? std::string_view::npos : frac_end - 1),
                       sure_is_digit, frac_digits))
            return false;
        rest = frac_end == std::string_view::npos ? std::string_view() : rest.substr(frac_end);
    }
    if (int_digits + frac_digits > 40) return false;
    if (rest.empty()) return true;
    rest.remove_prefix(1); // 'e' or 'E'
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
    std::size_t exp_digits = 0;
    if (!digit_run(rest, sure_is_digit, exp_digits) || exp_digits > 3) return false;
    if (rest.size() > 1 && rest[0] == '0') return false;
    int exponent = 0;
    for (char c : rest)
        if (c != '_') exponent = exponent * 10 + (c - '0');
    return exponent <= 250;
}

} // namespace

// A scalar token other than a string.
bool sure_scalar(std::string_view token) {
    if (token.empty() || token.size() > 64) return false;
    if (token == "true" || token == "false") return true;
    std::string_view unsigned_token = token;
    if (token[0] == '+' || token[0] == '-') unsigned_token.remove_prefix(1);
    if (unsigned_token == "inf" || unsigned_token == "nan") return true;
    if (token.size() >= 8 && (token[2] == ':' || token[4] == '-')) return sure_datetime(token);
    return sure_number(token);
}

} // namespace quvix::format::toml
