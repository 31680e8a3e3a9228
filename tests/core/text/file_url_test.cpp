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
    // A path written as a URL reads back as itself, the characters a URL gives a meaning escaped.
    const char* const paths[] = {"/home/me/a b,c#d?e%f.md", "/\xE4\xBC\x9A\xE8\xAF\x9D/x~y_z-1.2", "/"};
    for (const char* path : paths) EXPECT_EQ(file_url_path(file_url_of_posix_path(path)), path) << path;
    EXPECT_EQ(file_url_of_posix_path("/a b/c,d"), "file:///a%20b/c%2Cd");
    EXPECT_TRUE(has_drive_after_slash("/C:/x"));
    EXPECT_FALSE(has_drive_after_slash("/1:/x"));
    EXPECT_FALSE(has_drive_after_slash("C:/x"));
}

// The segments a URL parser keeps, and the paths each system's rule gives for them.
TEST(FileUrl, PathSegmentsNameEachSystemsPath) {
    struct Case {
        const char* path;
        bool file;
        std::vector<std::string> segments;
        const char* posix;
        const char* windows; // null: no path there
    };
    const Case cases[] = {
        {"/home/me/a%20b", true, {"home", "me", "a%20b"}, "/home/me/a b", nullptr},
        {"/home/me/../x/./y", true, {"home", "x", "y"}, "/home/x/y", nullptr},
        {"/a/%2E%2e/b/%2e", true, {"b", ""}, "/b/", nullptr},
        {"/a/..", true, {""}, "/", nullptr},
        {"/C|/Users/me", true, {"C:", "Users", "me"}, "/C:/Users/me", "C:\\Users\\me"},
        {"/c%3A/Users/me%2Fx", true, {"c%3A", "Users", "me%2Fx"}, "/c:/Users/me/x", "c:\\Users\\me/x"},
        {"/C:/../x", true, {"C:", "x"}, "/C:/x", "C:\\x"},
        {"/C:", true, {"C:"}, "/C:/", "C:"},
        {"\\C:\\x", true, {"C:", "x"}, "/C:/x", "C:\\x"},
        {"/C|/x", false, {"C|", "x"}, "/C|/x", nullptr},
        {"/D:/a%FF", true, {"D:", "a%FF"}, "/D:/a\xFF", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto segments = url_path_segments(c.path, true, c.file);
        EXPECT_EQ(segments, c.segments);
        EXPECT_EQ(posix_path_of_url_segments(segments), c.posix);
        const auto windows = windows_path_of_url_segments(std::nullopt, segments);
        if (c.windows) {
            EXPECT_EQ(windows, c.windows);
        } else
            EXPECT_FALSE(windows);
    }
    // Only the web's own schemes split at a backslash.
    EXPECT_EQ(url_path_segments("/a\\b", false, false), std::vector<std::string>{"a\\b"});
    EXPECT_EQ(windows_path_of_url_segments("server", url_path_segments("/share/a%20b", true, true)),
              "\\\\server\\share\\a b");
}

} // namespace
} // namespace quvix::core::text
