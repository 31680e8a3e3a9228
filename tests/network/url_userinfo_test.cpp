// Credentials typed into an address: taken out whole, wherever the parser finds them, and
// nothing else of the address changes.

#include "network/url.h"

#include <gtest/gtest.h>

namespace quvix::network {
namespace {

struct UserinfoCase {
    const char* text;
    const char* url; // nullptr: nothing to take
    const char* username;
    const char* password;
};

TEST(UrlUserinfo, TakenOutWhereTheParserReadsThem) {
    const UserinfoCase cases[] = {
        {"https://me:p%40ss@dav.example.com:8443/dav/?q=1#f", "https://dav.example.com:8443/dav/?q=1#f", "me", "p@ss"},
        {"  https://me@dav.example.com/ ", "https://dav.example.com/", "me", ""},
        {"https://:only-pw@dav.example.com", "https://dav.example.com", "", "only-pw"},
        // The host follows the last '@'; the password may hold ':' and '@'.
        {"https://a:b:c@d@dav.example.com/x", "https://dav.example.com/x", "a", "b:c@d"},
        // Special schemes need no slashes and take backslashes for them.
        {"HTTPS:me:pw@dav.example.com/", "HTTPS:dav.example.com/", "me", "pw"},
        {"http:\\\\me:pw@dav.example.com\\x", "http:\\\\dav.example.com\\x", "me", "pw"},
        {"https://u:p@[::1]:8080/x", "https://[::1]:8080/x", "u", "p"},
        {"https://us\ter:pw@h/", "https://h/", "user", "pw"},
        // Bytes that do not decode to text stay as typed.
        {"http://u:%FF%FE@h/", "http://h/", "u", "%FF%FE"},
        // An '@' after the host is no credential.
        {"https://dav.example.com/a@b?c=d@e#f@g", nullptr, "", ""},
        {"https://[::1]:8080/x", nullptr, "", ""},
        {"dav.example.com", nullptr, "", ""},
        {"me:pw@dav.example.com", nullptr, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto taken = take_url_userinfo(c.text);
        if (!c.url) {
            EXPECT_FALSE(taken);
            continue;
        }
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->url, c.url);
        EXPECT_EQ(taken->username, c.username);
        EXPECT_EQ(taken->password, c.password);
        // The same server, without any credential.
        auto before = parse_url(c.text);
        auto after = parse_url(taken->url);
        ASSERT_TRUE(before && after);
        EXPECT_EQ(after->host, before->host);
        EXPECT_EQ(after->port, before->port);
        EXPECT_EQ(after->path, before->path);
        EXPECT_EQ(after->username + after->password, "");
    }
}

} // namespace
} // namespace quvix::network
