#include "network/shared_client.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "network/loopback_servers.h"
#include "network/shared_client_testing.h"
#include "network/url.h"
#include "support/log_capture.h"

using namespace quvix::network;

namespace {

class SharedClientTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_global_http_client_for_testing(); }
    void TearDown() override { reset_global_http_client_for_testing(); }
};

} // namespace

TEST(UrlParser, HostsPortsAndErrors) {
    struct Case {
        const char* text;
        const char* scheme;
        HostKind kind;
        const char* host;
        std::optional<std::uint16_t> port;
    };
    const Case cases[] = {
        {"HTTP://User:Pw@Example.COM:8080/p?q#f", "http", HostKind::Domain, "example.com", 8080},
        {"http://127.0.0.1:80/", "http", HostKind::Ipv4, "127.0.0.1", std::nullopt},
        {"http://0x7f.1/", "http", HostKind::Ipv4, "127.0.0.1", std::nullopt},
        {"https://[::FFFF:127.0.0.1]:8443", "https", HostKind::Ipv6, "[::ffff:7f00:1]", 8443},
        {"socks5://127.0.0.1:1080", "socks5", HostKind::Opaque, "127.0.0.1", 1080},
        {"socks5h://[::1]:1080", "socks5h", HostKind::Ipv6, "[::1]", 1080},
        {"localhost:7890", "localhost", HostKind::None, "", std::nullopt},
        {"  http://a.example  ", "http", HostKind::Domain, "a.example", std::nullopt},
    };
    for (const auto& c : cases) {
        auto u = parse_url(c.text);
        ASSERT_TRUE(u) << c.text << ": " << u.error();
        EXPECT_EQ(u->scheme, c.scheme) << c.text;
        EXPECT_EQ(u->host_kind, c.kind) << c.text;
        EXPECT_EQ(u->host, c.host) << c.text;
        EXPECT_EQ(u->port, c.port) << c.text;
    }
    auto creds = parse_url("http://user:secret@h.example/");
    EXPECT_EQ(creds->username, "user");
    EXPECT_EQ(creds->password, "secret");

    const std::pair<const char*, const char*> errors[] = {
        {"127.0.0.1:7890", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"http://", "empty host"},
        {"http://h:99999/", "invalid port number"},
        {"http://h:8x/", "invalid port number"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://256.1.1.1/", "invalid IPv4 address"},
        {"http://a b/", "invalid domain character"},
    };
    for (const auto& [text, message] : errors) {
        auto u = parse_url(text);
        ASSERT_FALSE(u) << text;
        EXPECT_EQ(u.error(), message) << text;
    }
}

TEST(SharedClientHelpers, IsLoopbackUrl) {
    for (const char* yes :
         {"http://localhost/", "http://localhost./", "http://LOCALHOST:8080", "http://app.localhost/",
          "http://127.8.9.10/", "http://[::1]:3000/", "http://[::ffff:127.0.0.1]/", "socks5://127.0.0.1:1080",
          "  http://127.0.0.1/  ", "http://app.localhost./", "\u3000http://127.0.0.1/\u00a0"})
        EXPECT_TRUE(is_loopback_url(yes)) << yes;
    for (const char* no : {"http://0.0.0.0/", "http://10.0.0.1/", "not a url", "http://localhost.example/",
                           "localhost:8080", "http://[::2]/"})
        EXPECT_FALSE(is_loopback_url(no)) << no;
}

TEST(SharedClientHelpers, MaskProxyUrl) {
    EXPECT_EQ(mask_proxy_url("http://user:pass@127.0.0.1:8080/path?token=x"), "http://127.0.0.1:8080");
    EXPECT_EQ(mask_proxy_url("http://proxy.example:80"), "http://proxy.example");
    EXPECT_EQ(mask_proxy_url("socks5h://u:p@[::1]:1080"), "socks5h://[::1]:1080");
    EXPECT_EQ(mask_proxy_url("localhost:7890"), "localhost://?");
    EXPECT_EQ(mask_proxy_url("127.0.0.1:7890"), "127.0.0.1:7890");
    EXPECT_EQ(mask_proxy_url("1234567890123456789012345"), "12345678901234567890...");
    // Never cut inside a character: "é" is two bytes straddling byte 20.
    EXPECT_EQ(mask_proxy_url("1234567890123456789é12345"), "1234567890123456789...");
}

TEST(SharedClientHelpers, ValidateProxyUrl) {
    EXPECT_TRUE(validate_proxy_url(std::nullopt));
    EXPECT_TRUE(validate_proxy_url("   "));
    EXPECT_TRUE(validate_proxy_url("\u3000\u00a0")); // Unicode white space is blank too
    for (const char* ok : {"http://127.0.0.1:7890", "HTTPS://proxy.example:443", "socks5://127.0.0.1:1080",
                           "socks5h://user:pw@127.0.0.1:1080", " http://127.0.0.1:7890 "})
        EXPECT_TRUE(validate_proxy_url(ok)) << ok;
    auto socks4 = validate_proxy_url("socks4://127.0.0.1:1080");
    ASSERT_FALSE(socks4);
    EXPECT_EQ(
        socks4.error().display(),
        "Invalid proxy scheme 'socks4' in URL 'socks4://127.0.0.1:1080'. Supported: http, https, socks5, socks5h");
    auto bare = validate_proxy_url("localhost:7890");
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().display(),
              "Invalid proxy scheme 'localhost' in URL 'localhost://?'. Supported: http, https, socks5, socks5h");
    auto ip = validate_proxy_url("127.0.0.1:7890");
    ASSERT_FALSE(ip);
    EXPECT_EQ(ip.error().display(), "Invalid proxy URL '127.0.0.1:7890': relative URL without a base");
    // The password never reaches the message.
    auto port = validate_proxy_url("http://u:secret@127.0.0.1:99999");
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error().display(), "Invalid proxy URL 'http://127.0.0.1:999...': invalid port number");
    EXPECT_EQ(mask_proxy_url("http://user:secret@proxy.example.com:99999/x"), "http://proxy.example...");
}

TEST_F(SharedClientTest, InitUpdateAndRecords) {
    // Before initialisation: a working fallback client, and no applied URL.
    EXPECT_EQ(read_global_proxy_url_record(), std::nullopt);
    quvix::test::TargetLogCapture log("quvix_lib::network::http_client");
    auto count = [&](std::string_view head) {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(head); });
    };
    auto fallback1 = get_shared_http_client();
    auto fallback2 = get_shared_http_client();
    EXPECT_FALSE(fallback1.shares_pool_with(fallback2));
    // Every fallback is told: it is built anew each time.
    EXPECT_EQ(count("warning [GlobalProxy] [GP-004] Client not initialized, using fallback"), 2);

    ASSERT_TRUE(init_global_http_client(" http://127.0.0.1:7890 "));
    EXPECT_EQ(read_global_proxy_url_record(), " http://127.0.0.1:7890 ");
    auto before = get_shared_http_client();
    EXPECT_TRUE(before.shares_pool_with(get_shared_http_client()));
    EXPECT_EQ(before.proxy_for_url("https://api.example/"), "http://127.0.0.1:7890");
    EXPECT_EQ(before.proxy_for_url("http://127.0.0.1:9/"), "");

    // A rejected URL changes nothing.
    auto bad = update_global_http_client("socks4://127.0.0.1:1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(read_global_proxy_url_record(), " http://127.0.0.1:7890 ");

    // A second init is an update; a copy taken before keeps its proxy.
    ASSERT_TRUE(init_global_http_client("socks5h://127.0.0.1:1080"));
    EXPECT_EQ(count("warning [GlobalProxy] [GP-003] Already initialized, updating instead: socks5h://127.0.0.1:1080"),
              1);
    EXPECT_EQ(read_global_proxy_url_record(), "socks5h://127.0.0.1:1080");
    EXPECT_EQ(before.proxy_for_url("https://api.example/"), "http://127.0.0.1:7890");
    EXPECT_EQ(get_shared_http_client().proxy_for_url("https://api.example/"), "socks5h://127.0.0.1:1080");

    // Blank means none: the system proxy, and no applied URL.
    ASSERT_TRUE(update_global_http_client("  "));
    EXPECT_EQ(read_global_proxy_url_record(), std::nullopt);
    EXPECT_EQ(get_shared_http_client().options().proxy_mode, ProxyMode::System);
}

// A writer that failed while holding a cell's lock leaves it poisoned: updates are refused and
// say so, readers of the client fall back to a fresh client, readers of the URL get none.
TEST_F(SharedClientTest, PoisonedCellsRefuseUpdatesAndReadersFallBack) {
    quvix::test::TargetLogCapture log("quvix_lib::network::http_client");
    auto logged = [&](std::string_view line) {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    ASSERT_TRUE(init_global_http_client("http://127.0.0.1:7890"));
    poison_global_http_client_for_testing(false, true);
    EXPECT_EQ(read_global_proxy_url_record(), std::nullopt);
    auto url_poisoned = update_global_http_client("socks5://127.0.0.1:1080");
    ASSERT_FALSE(url_poisoned);
    EXPECT_EQ(url_poisoned.error().display(), "Failed to update proxy URL record: lock poisoned");
    EXPECT_TRUE(logged("error [GlobalProxy] [GP-002] Failed to acquire URL write lock: poisoned lock: another task "
                       "failed inside"));
    // The client was replaced before the record was refused.
    EXPECT_EQ(get_shared_http_client().proxy_for_url("https://api.example/"), "socks5://127.0.0.1:1080");
    EXPECT_EQ(build_no_redirect_http_client()->options().proxy_mode, ProxyMode::System);

    poison_global_http_client_for_testing(true, false);
    auto client_poisoned = update_global_http_client("http://127.0.0.1:7891");
    ASSERT_FALSE(client_poisoned);
    EXPECT_EQ(client_poisoned.error().display(), "Failed to update proxy: lock poisoned");
    EXPECT_TRUE(
        logged("error [GlobalProxy] [GP-001] Failed to acquire write lock: poisoned lock: another task failed inside"));
    EXPECT_FALSE(logged("info [GlobalProxy] Applied: http://127.0.0.1:7891"));
    auto fallback = get_shared_http_client();
    EXPECT_EQ(fallback.options().proxy_mode, ProxyMode::System);
    EXPECT_FALSE(fallback.shares_pool_with(get_shared_http_client()));
    EXPECT_TRUE(logged("warning [GlobalProxy] [GP-004] Client not initialized, using fallback"));
    // A second initialisation is an update, refused the same way.
    EXPECT_FALSE(init_global_http_client("http://127.0.0.1:7892"));
}

TEST_F(SharedClientTest, ClientVariants) {
    ASSERT_TRUE(init_global_http_client("http://127.0.0.1:7890"));
    auto no_redirect = build_no_redirect_http_client();
    ASSERT_TRUE(no_redirect);
    EXPECT_EQ(no_redirect->options().redirects, RedirectPolicy::Never);
    EXPECT_EQ(no_redirect->options().proxy_url, "http://127.0.0.1:7890");

    auto remote = build_http_client_for_url("https://api.example/v1");
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->options().proxy_mode, ProxyMode::Explicit);
    auto local = build_http_client_for_url("http://localhost:3000/");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->options().proxy_mode, ProxyMode::Direct);
    EXPECT_EQ(local->options().redirects, RedirectPolicy::Never);

    auto loop1 = get_http_client_for_url("http://127.0.0.1:1/");
    auto loop2 = get_http_client_for_url("http://[::1]:2/");
    EXPECT_TRUE(loop1.shares_pool_with(loop2));
    EXPECT_EQ(loop1.options().proxy_mode, ProxyMode::Direct);
    EXPECT_TRUE(get_http_client_for_url("https://api.example/").shares_pool_with(get_shared_http_client()));
}

TEST_F(SharedClientTest, SharedClientReachesLoopbackDirectlyWhateverTheProxy) {
    quvix::testing::StubServer stub([](httplib::Server& s) {
        s.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    });
    // A proxy that cannot be reached: loopback requests must not depend on it.
    ASSERT_TRUE(init_global_http_client("http://127.0.0.1:" + std::to_string(quvix::testing::unused_loopback_port())));
    HttpRequest req;
    req.url = stub.url("/ok");
    auto r = get_shared_http_client().send(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "ok");
}
