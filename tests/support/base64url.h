#pragma once
// Base64url without padding, as id tokens carry their segments: tests build their own tokens.

#include <cstdint>
#include <string>
#include <string_view>

namespace quvix::test {

inline std::string base64url(std::string_view text) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : text) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(buffer >> bits) & 63]);
        }
    }
    if (bits) out.push_back(alphabet[(buffer << (6 - bits)) & 63]);
    return out;
}

} // namespace quvix::test
