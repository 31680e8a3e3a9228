// The query a sign-in callback brings back, read as the vendors write it, and the comparison of
// the state it carries.

#include "network/form_query.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quvix::network {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormQuery, PairsAreDecodedInOrder) {
    const std::pair<const char*, Pairs> cases[] = {
        {"code=a%2Fb+c&state=xyz", {{"code", "a/b c"}, {"state", "xyz"}}},
        // A key given twice is there twice; empty pairs are skipped; no "=" is an empty value.
        {"state=1&&state=2&flag", {{"state", "1"}, {"state", "2"}, {"flag", ""}}},
        // A "%" without two hexadecimal digits stays, at the end or in the middle.
        {"a=100%&b=%zz%4", {{"a", "100%"}, {"b", "%zz%4"}}},
        {"k%3D=v%3d", {{"k=", "v="}}},
        {"", {}},
    };
    for (const auto& [query, pairs] : cases) EXPECT_EQ(form_query_pairs(query), pairs) << query;
}

TEST(FormQuery, AComponentIsWrittenAsAFormAndReadBack) {
    EXPECT_EQ(form_urlencode_component("a b*-._~/=&%"), "a+b*-._%7E%2F%3D%26%25");
    EXPECT_EQ(form_urlencode_component("日"), "%E6%97%A5");
    // The strict form keeps "~" and writes "*" and the space as bytes.
    EXPECT_EQ(percent_encode_component("a b*-._~/=&%"), "a%20b%2A-._~%2F%3D%26%25");
    EXPECT_EQ(percent_encode_component("Key-._~é+"), "Key-._~%C3%A9%2B");
    const std::string value = "x y&z=1%+日";
    EXPECT_EQ(form_query_pairs("k=" + form_urlencode_component(value)), (Pairs{{"k", value}}));
}

// Every byte, against the unreserved set of RFC 3986 that the S3 signature's URI encoding
// uses too: a path keeps its "/", a component writes it as a byte.
TEST(FormQuery, EveryByteIsKeptOnlyWhereItIsUnreserved) {
    const std::string_view unreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    for (int byte = 0; byte < 256; ++byte) {
        const std::string text(1, static_cast<char>(byte));
        const std::string escaped = fmt::format("%{:02X}", byte);
        const bool kept = unreserved.find(text[0]) != std::string_view::npos;
        EXPECT_EQ(percent_encode_component(text), kept ? text : escaped) << byte;
        EXPECT_EQ(percent_encode_path(text), kept || byte == '/' ? text : escaped) << byte;
    }
    EXPECT_EQ(percent_encode_path("/bkt/a b/é~/x%2F"), "/bkt/a%20b/%C3%A9~/x%252F");
}

TEST(FormQuery, SameSecretNeedsEveryByteAndTheLength) {
    EXPECT_TRUE(same_secret("state-123", "state-123"));
    EXPECT_TRUE(same_secret("", ""));
    EXPECT_FALSE(same_secret("state-123", "state-124"));
    EXPECT_FALSE(same_secret("state-12", "state-123"));
    EXPECT_FALSE(same_secret(std::string_view("\x80", 1), std::string_view("\0", 1)));
}

} // namespace
} // namespace quvix::network
