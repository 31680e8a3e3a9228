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
