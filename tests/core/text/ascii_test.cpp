#include "core/text/ascii.h"

#include <gtest/gtest.h>

namespace quvix::core::text {
namespace {

TEST(AsciiText, TrimsOnlyAsciiWhiteSpace) {
    EXPECT_EQ(trim_ascii(" \t\r\n\f\vkey = value \t\r\n\f\v"), "key = value");
    EXPECT_EQ(trim_ascii(" \t\n"), "");
    EXPECT_EQ(trim_ascii(""), "");
    // A no-break space (U+00A0) and an ideographic space (U+3000) are text here.
    EXPECT_EQ(trim_ascii("\xC2\xA0x\xE3\x80\x80"), "\xC2\xA0x\xE3\x80\x80");
    const std::string_view inner = "  a b  ";
    EXPECT_EQ(trim_ascii(inner).data(), inner.data() + 2); // a view of the input
}

TEST(AsciiText, LowersOnlyAsciiCapitals) {
    EXPECT_EQ(ascii_lower("Content-Type: TEXT/Plain; charset=UTF-8"), "content-type: text/plain; charset=utf-8");
    // Other bytes stay: the Kelvin sign, a capital A with grave, and the letters around A-Z.
    EXPECT_EQ(ascii_lower("\xE2\x84\xAA\xC3\x80@[`{"), "\xE2\x84\xAA\xC3\x80@[`{");
    EXPECT_EQ(ascii_lower('Z'), 'z');
    EXPECT_EQ(ascii_lower('\xC3'), '\xC3');
}

} // namespace
} // namespace quvix::core::text
