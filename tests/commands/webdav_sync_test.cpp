// WebDAV sync: a saved password reused only for its own endpoint and user, and the URLs of
// the remote folders and the folder shown. The commands against a real server are in cloud_sync_test.cpp.

#include <gtest/gtest.h>

#include "services/cloud_sync/webdav.h"

namespace quvix {
namespace {

namespace cs = services::cloud_sync;

TEST(WebDavSettings, AStoredPasswordIsReusedOnlyForTheSameEndpointAndUser) {
    settings::WebDavSyncSettings stored;
    stored.base_url = "https://dav.example.com/dav/";
    stored.username = "me";
    stored.password = "secret";
    struct Case {
        const char* url;
        const char* user;
        bool reused;
    };
    for (const Case& c :
         {Case{"https://dav.example.com/other/", "me", true}, Case{"https://dav.example.com:443/dav/", " me ", true},
          Case{"http://dav.example.com/dav/", "me", false}, Case{"https://evil.example.net/dav/", "me", false},
          Case{"https://dav.example.com:8443/dav/", "me", false}, Case{"https://dav.example.com/dav/", "you", false}}) {
        SCOPED_TRACE(c.url + std::string(" ") + c.user);
        settings::WebDavSyncSettings submitted;
        submitted.base_url = c.url;
        submitted.username = c.user;
        auto kept = cs::keep_saved_webdav_password(submitted, stored, true);
        EXPECT_EQ(kept.password, c.reused ? "secret" : "");
    }
    // Only a field left empty takes the saved one: spaces were typed, and the flag must ask.
    settings::WebDavSyncSettings typed = stored;
    typed.password = "   ";
    EXPECT_EQ(cs::keep_saved_webdav_password(typed, stored, true).password, "   ");
    typed.password.clear();
    EXPECT_EQ(cs::keep_saved_webdav_password(typed, stored, false).password, "");
    EXPECT_EQ(cs::keep_saved_webdav_password(typed, std::nullopt, true).password, "");
}

TEST(WebDavUrls, SegmentsAreEncodedOneByOneUnderTheBasePath) {
    const std::vector<std::string> segs = {"quvix-sync", "v2", "db-v6", "default", "manifest.json"};
    EXPECT_EQ(cs::build_webdav_url("https://h/dav", segs), "https://h/dav/quvix-sync/v2/db-v6/default/manifest.json");
    EXPECT_EQ(cs::build_webdav_url("https://h/dav/", segs), "https://h/dav/quvix-sync/v2/db-v6/default/manifest.json");
    EXPECT_EQ(cs::build_webdav_url("HTTPS://h/", {"a b/c", "..", "%"}), "https://h/a%20b%2Fc/%25");
    EXPECT_FALSE(cs::build_webdav_url("ftp://h/", {}));
    for (const char* root : {"https://h", "https://h/"})
        EXPECT_EQ(cs::build_webdav_url(root, segs), "https://h/quvix-sync/v2/db-v6/default/manifest.json") << root;
    EXPECT_EQ(cs::validate_webdav_base_url("   ").error().key(), "webdav.base_url.required");
    EXPECT_EQ(cs::validate_webdav_base_url("ftp://h/").error().key(), "webdav.base_url.scheme_invalid");
    // Credentials written into the address are neither sent nor shown; query and fragment stay.
    EXPECT_EQ(cs::build_webdav_url("https://u:pw@h/dav?q=1#f", {"x"}), "https://h/dav/x?q=1#f");
    EXPECT_EQ(cs::webdav_display_url("https://u:pw@h/dav/x?q=1#f"), "https://h/dav/x");
}

// Each segment is set the way the URL Standard sets a path segment of an http(s) URL, and the
// base address's own path is serialised by the same rules.
TEST(WebDavUrls, SegmentsAndTheBasePathAreEncodedAsTheUrlStandardSays) {
    const struct {
        const char* base;
        std::vector<std::string> segments;
        const char* url;
    } cases[] = {
        // Left as written by the path-segment set.
        {"https://h/", {"a[b]c^d|e"}, "https://h/a[b]c^d|e"},
        {"https://h/", {"!$&'()*+,;=:@-._~"}, "https://h/!$&'()*+,;=:@-._~"},
        // Encoded: the path set, then "/", "\" and "%".
        {"https://h/", {"a`b{c}d\"e<f>g#h?i"}, "https://h/a%60b%7Bc%7Dd%22e%3Cf%3Eg%23h%3Fi"},
        {"https://h/", {"a\\b%c/d"}, "https://h/a%5Cb%25c%2Fd"},
        {"https://h/",
         {std::string("a\x01"
                      "b\x7f"),
          "\xe5\x90\x8c"},
         "https://h/a%01b%7F/%E5%90%8C"},
        {"https://h/", {".", "x", ".."}, "https://h/x"},
        // The base path as a browser sends it: encoded, dot segments resolved, "\" a separator.
        {"https://h/my dav/\xe5\x90\x8c/", {"x"}, "https://h/my%20dav/%E5%90%8C/x"},
        {"https://h/a/../dav/./", {"x"}, "https://h/dav/x"},
        {"https://h/a/%2E%2e/dav", {"x"}, "https://h/dav/x"},
        {"https://h\\dav\\sub", {"x"}, "https://h/dav/sub/x"},
        {"https://h/dav[1]^|", {"x"}, "https://h/dav[1]^|/x"},
        {"https://h/dav?a b#c d", {"x"}, "https://h/dav/x?a%20b#c%20d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto url = cs::build_webdav_url(c.base, c.segments);
        ASSERT_TRUE(url) << url.error().display();
        EXPECT_EQ(*url, c.url);
    }
}

// The address and the user name lose white space of every kind at both ends (a no-break or an
// ideographic space pasted with them), the password none.
TEST(WebDavUrls, TheAddressAndTheUserNameAreTrimmedOfUnicodeWhiteSpace) {
    const std::string nbsp = "\xc2\xa0", ideographic = "\xe3\x80\x80";
    auto url = cs::build_webdav_url(ideographic + "https://h/dav" + nbsp + "\n", {"x"});
    ASSERT_TRUE(url) << url.error().display();
    EXPECT_EQ(*url, "https://h/dav/x");
    EXPECT_EQ(cs::validate_webdav_base_url(nbsp + ideographic).error().key(), "webdav.base_url.required");
    auto creds = cs::make_webdav_credentials(nbsp + "me" + ideographic, nbsp + "pw ");
    ASSERT_TRUE(creds);
    EXPECT_EQ(creds->username, "me");
    EXPECT_EQ(creds->password, nbsp + "pw ");
    EXPECT_FALSE(cs::make_webdav_credentials(ideographic + nbsp, "pw"));
    // The saved password follows the same user, however it was padded.
    settings::WebDavSyncSettings stored, submitted;
    stored.base_url = "https://h/dav/";
    stored.username = "me";
    stored.password = "secret";
    submitted.base_url = nbsp + "https://h/dav/";
    submitted.username = "me" + ideographic;
    EXPECT_EQ(cs::keep_saved_webdav_password(submitted, stored, true).password, "secret");
}

// The folder shown to the user, current and older layout: slashes around or doubled inside
// the root or the profile make no segment of their own, and spaces are kept.
TEST(WebDavUrls, TheRemoteFolderIsBuiltFromTheRootAndProfileSegments) {
    const struct {
        const char* root;
        const char* profile;
        bool legacy;
        const char* shown;
    } cases[] = {
        {"quvix-sync", "default", false, "/quvix-sync/v2/db-v6/default"},
        {"/quvix-sync/", "default", false, "/quvix-sync/v2/db-v6/default"},
        {"quvix-sync", "default", true, "/quvix-sync/v2/default"},
        {"team//sync", "/a/b/", false, "/team/sync/v2/db-v6/a/b"},
        {" my sync ", "default", true, "/ my sync /v2/default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        settings::WebDavSyncSettings s;
        s.remote_root = c.root;
        s.profile = c.profile;
        EXPECT_EQ(cs::webdav_remote_dir_display(s, c.legacy), c.shown);
    }
    settings::WebDavSyncSettings doubled;
    doubled.remote_root = "team//sync";
    EXPECT_EQ(cs::build_remote_path_segments(doubled, false),
              (std::vector<std::string>{"team", "sync", "v2", "db-v6", "default"}));
}

} // namespace
} // namespace quvix
