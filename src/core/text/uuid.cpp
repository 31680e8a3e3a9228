/*
 * Builds UUID text from sixteen given bytes and brings a UUID's accepted spellings to one form;
 * both write 32 lower-case hex digits, hyphenated 8-4-4-4-12.
 */
#include "core/text/uuid.h"

#include "core/text/ascii.h"

namespace quvix::core::text {

std::string uuid_v4_from_random_bytes(std::array<unsigned char, 16> b) {
    static constexpr char kHex[] = "0123456789abcdef";
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    // Keeps the low six bits and sets the top two to binary 10: 0xFF becomes 0xBF, so this byte's
    // first digit is 8, 9, a or b.
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[b[i] >> 4]);
        out.push_back(kHex[b[i] & 0x0F]);
    }
    return out;
}

std::optional<std::string> parse_uuid_text(std::string_view text) {
    // 45 is 9 plus 36, so a URN is taken only around the hyphenated form.
    if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") text.remove_prefix(9);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    std::string digits;
    if (text.size() == 36) {
        for (std::size_t i = 0; i < 36; ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (text[i] != '-') return std::nullopt;
            } else {
                digits.push_back(text[i]);
            }
        }
    } else if (text.size() == 32) {
        digits.assign(text);
    } else {
        return std::nullopt;
    }
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 32; ++i) {
        const int v = hex_digit_value(digits[i]);
        // Both forms get their digit check here; a misplaced hyphen fails too.
        if (v < 0) return std::nullopt;
        if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
        out.push_back("0123456789abcdef"[v]);
    }
    return out;
}

} // namespace quvix::core::text
