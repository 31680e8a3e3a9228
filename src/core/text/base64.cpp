/*
 * Turns bytes into Base64 symbols and back by shifting them through a 32-bit buffer. Both encoders
 * share one loop and differ in the alphabet and in the padding added afterwards. The decoders are
 * separate: the standard one works on groups of four through a table and can run without an output
 * string, while the URL one goes symbol by symbol and takes its strictness about leftover bits
 * from a flag.
 */
#include "core/text/base64.h"

#include <array>
#include <cstdint>

namespace quvix::core::text {

namespace {

constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int base64_digit_value(char c, char digit_62, char digit_63) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == digit_62) return 62;
    if (c == digit_63) return 63;
    return -1;
}

// Reference images reach 128 MiB per job: one table look-up per character.
constexpr std::array<std::int8_t, 256> kStandardValues = [] {
    std::array<std::int8_t, 256> t{};
    // -1 marks the bytes outside the alphabet, "=" among them, so a "=" in a wrong place fails
    // like any stray character.
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kStandardAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}();

// Six bits a symbol, high bits first; the last symbol holds the bits left over, zero-filled.
std::string encode_groups(std::string_view bytes, const char* alphabet) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        // Bits already written are not cleared: they drift up and fall off the unsigned buffer,
        // and the mask below keeps them out of the next symbols.
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(buffer >> bits) & 0x3F]);
        }
    }
    // Two or four bits can be left. The byte 0x4D gives 010011 ("T") and leaves 01, which becomes
    // 010000 ("Q").
    if (bits > 0) out.push_back(alphabet[(buffer << (6 - bits)) & 0x3F]);
    return out;
}

std::optional<std::string> decode_url_symbols(std::string_view text, bool canonical) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    // A tail of two or three symbols adds one or two bytes to the whole groups, hence the 2.
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int v = base64_digit_value(c, '-', '_');
        if (v < 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // Four bits are left after a tail of two symbols, two after a tail of three. "TQ" leaves 0000
    // and passes; "TR" leaves 0001 and is refused.
    if (canonical && bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

} // namespace

std::string encode_base64(std::string_view bytes) {
    std::string out = encode_groups(bytes, kStandardAlphabet);
    while (out.size() % 4 != 0) out.push_back('=');
    return out;
}

// `out` is appended to, not cleared, and after a failure it may hold the groups decoded before the
// bad one. Empty text is valid and gives size 0.
std::optional<std::size_t> decode_canonical_base64_into(std::string_view text, std::string* out) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (out) out->reserve(out->size() + text.size() / 4 * 3);
    std::size_t size = 0;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) return std::nullopt; // data after padding
            v[k] = kStandardValues[static_cast<unsigned char>(c)];
            if (v[k] < 0) return std::nullopt;
        }
        const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // Canonical form: the bits the padding drops are zero.
        if ((padding == 1 && (n & 0xFF)) || (padding == 2 && (n & 0xFFFF))) return std::nullopt;
        // For "TQ==" n is 0x4D0000 with padding 2, so one byte counts.
        size += 3 - padding;
        if (!out) continue;
        out->push_back(static_cast<char>(n >> 16));
        if (padding < 2) out->push_back(static_cast<char>((n >> 8) & 0xFF));
        if (padding < 1) out->push_back(static_cast<char>(n & 0xFF));
    }
    return size;
}

std::optional<std::string> decode_canonical_base64(std::string_view text) {
    std::string out;
    if (!decode_canonical_base64_into(text, &out)) return std::nullopt;
    return out;
}

std::string encode_base64url(std::string_view bytes) { return encode_groups(bytes, kUrlAlphabet); }

std::optional<std::string> decode_base64url(std::string_view text) { return decode_url_symbols(text, false); }

std::optional<std::string> decode_canonical_base64url(std::string_view text) { return decode_url_symbols(text, true); }

} // namespace quvix::core::text
