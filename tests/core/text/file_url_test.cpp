// File URLs of this machine read as paths, and the ones that name no local path.

#include "core/text/file_url.h"

#include <gtest/gtest.h>

namespace quvix::core::text {
namespace {

TEST(FileUrl, LocalUrlsGiveTheirDecodedPathAndOthersSayWhyNot) {
    struct Case {
        const char* url;
        const char* path;   // expected path, or null
        const char* reason; // expected reason when there is no path
    };
    const Case cases[] = {
        {"file:///home/me/a%20b.md", "/home/me/a b.md", nullptr},
        {"FILE://localhost/tmp/x?y#z", "/tmp/x", nullptr},
        {"file:///C:/Users/me", "/C:/Users/me", nullptr},
        {"file:///%E4%BC%9A%E8%AF%9D", "/\xE4\xBC\x9A\xE8\xAF\x9D", nullptr},
        {"https://example.com/x", nullptr, "not a file URL"},
        {"file://host", nullptr, "the URL has no path"},
        {"file://evil.example/etc/passwd", nullptr, "the URL names another host"},
        {"file:///a%2", nullptr, "invalid escape in the URL"},
        {"file:///a%zz", nullptr, "invalid escape in the URL"},
        {"file:///a%00b", nullptr, "the path holds a NUL character"},
        {"file:///a%FF", nullptr, "the path is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto got = file_url_path(c.url);
        if (c.path) {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, c.path);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.reason);
        }
    }
    EXPECT_TRUE(has_drive_after_slash("/C:/x"));
    EXPECT_FALSE(has_drive_after_slash("/1:/x"));
    EXPECT_FALSE(has_drive_after_slash("C:/x"));
}

} // namespace
} // namespace quvix::core::text
