#include <gtest/gtest.h>

#include <string>

#include "network/hmac.h"

namespace quvix::network {
namespace {

// RFC 4231 cases 1 and 6 (a key longer than the block is hashed first), and the empty digest.
TEST(Hmac, KnownDigests) {
    EXPECT_EQ(lower_hex(compute_hmac_sha256(std::string(20, '\x0b'), "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(lower_hex(compute_hmac_sha256(std::string(131, '\xaa'),
                                            "Test Using Larger Than Block-Size Key - Hash Key First")),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(compute_hmac_sha256("", "x"), compute_hmac_sha256(std::string(64, '\0'), "x"));
}

} // namespace
} // namespace quvix::network
