// Compact JWTs: exactly three segments, and the claims are the payload decoded as it stands.

#include "core/text/jwt.h"

#include <gtest/gtest.h>

#include "support/base64url.h"

namespace quvix::core::text {
namespace {

TEST(JwtText, OnlyThreeSegmentsSplitAndTheClaimsAreThePayloadDecoded) {
    const auto segments = split_jwt("h.p.s");
    ASSERT_TRUE(segments);
    EXPECT_EQ(segments->header, "h");
    EXPECT_EQ(segments->payload, "p");
    EXPECT_EQ(segments->signature, "s");
    // Two dots alone still make three segments, each empty: the split does not judge what a
    // segment holds.
    ASSERT_TRUE(split_jwt(".."));
    EXPECT_TRUE(split_jwt("..")->payload.empty());

    // The repeated "sub" must survive: a reader that parsed the claims and wrote them out again
    // could merge the pair, and the comparison below would fail.
    const std::string claims = R"({"sub":"u-1","sub":"twice"})";
    EXPECT_EQ(jwt_claims_text(test::base64url("{}") + "." + test::base64url(claims) + ".sig"), claims);

    const std::string payload = test::base64url(claims);
    // The last text cuts the payload to five symbols, one whole group of four plus a lone symbol,
    // whose six bits cannot make a byte.
    for (const std::string& bad : {std::string("hps"), "h." + payload, "h." + payload + ".s.t", "h." + payload + "=.s",
                                   "h.!" + payload + ".s", "h." + payload.substr(0, 5) + ".s"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(jwt_claims_text(bad));
    }
    EXPECT_FALSE(split_jwt("a.b"));
    EXPECT_FALSE(split_jwt("a.b.c.d"));
}

} // namespace
} // namespace quvix::core::text
