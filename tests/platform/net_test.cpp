#include "platform/net.h"

#include <gtest/gtest.h>

namespace quvix::platform {
namespace {

std::array<std::uint8_t, 16> v6(std::initializer_list<std::uint16_t> groups) {
    std::array<std::uint8_t, 16> out{};
    std::size_t i = 0;
    for (std::uint16_t g : groups) {
        out[i++] = static_cast<std::uint8_t>(g >> 8);
        out[i++] = static_cast<std::uint8_t>(g & 0xFF);
    }
    return out;
}

// The forms a log line or an error names a resolved address in: the longest zero run
// shortened, leading zeros dropped, an IPv4-mapped address with its dotted tail.
TEST(Ipv6Text, GivesTheUsualShortForm) {
    const struct {
        std::array<std::uint8_t, 16> bytes;
        const char* text;
    } cases[] = {
        {v6({0x2001, 0x0db8, 0, 0, 0, 0, 0, 1}), "2001:db8::1"},
        {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {v6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
        {v6({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},
        {v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), "::ffff:192.0.2.1"},
        {v6({0xfe80, 0, 0, 0, 0x0202, 0xb3ff, 0xfe1e, 0x8329}), "fe80::202:b3ff:fe1e:8329"},
    };
    for (const auto& c : cases) EXPECT_EQ(ipv6_text(c.bytes), c.text);
}

} // namespace
} // namespace quvix::platform
