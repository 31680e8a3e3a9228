/*
 * Checks the random generators in two families: the secret ones, whose result is tested for
 * success before use, and the unique ones, which give their value directly. One test pins lengths
 * and alphabets, the other that repeated calls differ.
 */
#include "core/text/random.h"

#include <array>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace quvix::core::text {
namespace {

bool all_of_set(const std::string& text, std::string_view allowed) {
    // An empty text passes, so the callers check the size as well.
    return text.find_first_not_of(allowed) == std::string::npos;
}

TEST(RandomTexts, FormsAndAlphabets) {
    constexpr std::string_view kHex = "0123456789abcdef";
    // The argument counts bytes, and each is written as two digits: 16 bytes give 32.
    auto hex = secret_random_hex(16);
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->size(), 32u);
    EXPECT_TRUE(all_of_set(*hex, kHex)) << *hex;
    EXPECT_EQ(unique_random_hex(4).size(), 8u);

    for (const std::string& uuid : {secret_uuid_v4().value(), unique_uuid_v4()}) {
        ASSERT_EQ(uuid.size(), 36u) << uuid;
        EXPECT_EQ(uuid[8], '-');
        EXPECT_EQ(uuid[13], '-');
        EXPECT_EQ(uuid[14], '4') << uuid;                                                   // version 4
        // Index 19 opens the fourth group. The variant fixes its top two bits at 10, which leaves
        // 8, 9, a or b.
        EXPECT_NE(std::string_view("89ab").find(uuid[19]), std::string_view::npos) << uuid; // RFC 4122 variant
    }

    const std::string name = unique_random_alphanumeric(200);
    EXPECT_EQ(name.size(), 200u);
    EXPECT_TRUE(all_of_set(name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"));
    EXPECT_TRUE(unique_random_alphanumeric(0).empty());
}

TEST(RandomTexts, CallsDoNotRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        // Both generators feed one set, so a text shared between them fails too.
        EXPECT_TRUE(seen.insert(unique_random_hex(8)).second);
        EXPECT_TRUE(seen.insert(secret_random_hex(8).value()).second);
    }
    std::array<unsigned char, 64> a{}, b{};
    ASSERT_TRUE(fill_secret_random(a));
    fill_unique_random(b);
    EXPECT_NE(a, b);
}

} // namespace
} // namespace quvix::core::text
