#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/unicode.h"

namespace quvix::text {
namespace {

// Lower-casing decoded characters gives what lower-casing the text gives, decoded.
TEST(UnicodeLower, CodePointsAndTextAgree) {
    const std::vector<std::string> samples = {
        "", "ASCII Only", "İstanbul", "ΟΔΟΣ ΟΔΟΣΣ Σ", "ÀÉÎÕÜ ÿ", "\u212A\u2126\u212B", "ДОМ Ⅻ Ⓐ Ａ", "中文不变 😀", "a\xff" "b",
    };
    for (const auto& s : samples) {
        const std::u32string cps = decode_utf8(s);
        EXPECT_EQ(to_lower(std::u32string_view(cps)), decode_utf8(to_lower(s))) << s;
    }
}

} // namespace
} // namespace quvix::text
