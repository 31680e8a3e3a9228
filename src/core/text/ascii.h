#pragma once
// ASCII-only text operations, for protocol tokens, names and keys where the bytes matter and
// Unicode rules must not apply (unicode.h has the Unicode ones).

#include <string>
#include <string_view>

namespace quvix::core::text {

// Space, tab, LF, VT, FF and CR.
constexpr bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A-Z and a-z; with digits, 0-9 too.
constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_ascii_letter_or_digit(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

// Removes ASCII white space from both ends; the result views the input.
std::string_view trim_ascii(std::string_view text);

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A-Z become a-z; every other byte, UTF-8 included, stays as it is.
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);
// a-z become A-Z; every other byte stays as it is.
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_upper(std::string_view text);
// Equal when A-Z and a-z are taken for the same letter; every other byte must match.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

} // namespace quvix::core::text
