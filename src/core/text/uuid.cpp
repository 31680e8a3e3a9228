#include "core/text/uuid.h"

namespace quvix::core::text {

std::string uuid_v4_from_random_bytes(std::array<unsigned char, 16> b) {
    static constexpr char kHex[] = "0123456789abcdef";
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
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

} // namespace quvix::core::text
