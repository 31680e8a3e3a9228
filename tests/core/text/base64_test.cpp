// Base64 in both alphabets: the texts each byte string is written as, the texts each decoder
// refuses, and the one place where the lenient and the canonical URL decoders differ.

#include "core/text/base64.h"

#include <gtest/gtest.h>

namespace quvix::core::text {
namespace {

std::string every_byte_value() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    return bytes;
}

TEST(Base64Text, StandardIsPaddedAndOnlyTheCanonicalFormDecodes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(encode_base64(bytes), text);
        EXPECT_EQ(decode_canonical_base64(text), std::string(bytes)) << text;
    }
    // Unpadded, short padding, stray bits under the padding, white space, padding inside,
    // the URL alphabet, data after the padding (a further group, or a symbol worth zero whose
    // bits the canonical check alone would let through), a lone last symbol, padding after a
    // whole group, surrounding white space and a NUL (a signature or an icon must be this text
    // alone).
    const std::string_view bad_texts[] = {"Zg",
                                          "Zg=",
                                          "Zh==",
                                          "Zm9v\nZm9v",
                                          "Z=g=",
                                          "Zm-v",
                                          "Zg==Zg==",
                                          "Zg=A",
                                          "Zm9vZ",
                                          "Zm9v====",
                                          " Zm9v",
                                          "Zm9v\n",
                                          std::string_view("Zm\0v", 4)};
    for (std::string_view bad : bad_texts) EXPECT_FALSE(decode_canonical_base64(bad)) << bad;
    const std::string all = every_byte_value();
    EXPECT_EQ(decode_canonical_base64(encode_base64(all)), all);
}

TEST(Base64Text, UrlFormHasNoPaddingAndTheUrlAlphabet) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},        {"f", "Zg"},         {"fo", "Zm8"},
        {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\x13\xd3\x1e\x8e", "E9Mejg"}, // RFC 7636 appendix B
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(encode_base64url(bytes), text);
        EXPECT_EQ(decode_base64url(text), std::string(bytes)) << text;
        EXPECT_EQ(decode_canonical_base64url(text), std::string(bytes)) << text;
    }
    const std::string all = every_byte_value();
    EXPECT_EQ(decode_canonical_base64url(encode_base64url(all)), all);
}

TEST(Base64Text, UrlDecodersRefuseBadTextAndOnlyTheCanonicalOneChecksTheLastBits) {
    // Padding, the standard alphabet, a lone last symbol, white space, a NUL.
    const std::string_view bad_texts[] = {"Zg==",  "Zg=",   "+/8",    "Z",
                                          "Zm9vZ", "Zm 9v", "Zm9v\n", std::string_view("Zm\0v", 4)};
    for (std::string_view bad : bad_texts) {
        EXPECT_FALSE(decode_base64url(bad)) << bad;
        EXPECT_FALSE(decode_canonical_base64url(bad)) << bad;
    }
    // "Zh" and "-_9" carry set bits past their last byte: tokens read as they always were,
    // but the canonical form has one text per byte string.
    EXPECT_EQ(decode_base64url("Zh"), "f");
    EXPECT_EQ(decode_base64url("-_9"), "\xfb\xff");
    EXPECT_FALSE(decode_canonical_base64url("Zh"));
    EXPECT_FALSE(decode_canonical_base64url("-_9"));
}

} // namespace
} // namespace quvix::core::text
