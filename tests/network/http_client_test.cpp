#include "network/http_client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <unistd.h>

#include "network/loopback_servers.h"
#include "network/shared_client_testing.h"
#include "network/system_proxy.h"
#include "network/url.h"

using namespace quvix::network;
using quvix::testing::HttpProxy;
using quvix::testing::Socks5Proxy;
using quvix::testing::StubServer;

namespace {

std::string gzip_body(const std::string& data) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

HttpClient client_with(ClientOptions options) { return *HttpClient::build(std::move(options)); }

HttpClient direct_client() {
    ClientOptions o;
    o.proxy_mode = ProxyMode::Direct;
    return client_with(o);
}

class HttpClientTest : public ::testing::Test {
  protected:
    // The slow and stalling answers are held until the test is over, so every time-out here
    // is the client's own, whatever the machine's speed. Released before the server stops.
    ~HttpClientTest() override { m_release.set_value(); }

    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    StubServer stub{[released = m_released](httplib::Server& s) {
        s.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Echo-Host", req.get_header_value("Host"));
            res.set_header("X-Echo-Agent", req.get_header_value("User-Agent"));
            res.set_content("hello", "text/plain");
        });
        s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.body, "application/octet-stream");
        });
        s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
        s.Get("/slow", [released](const httplib::Request&, httplib::Response& res) {
            released.wait();
            res.set_content("late", "text/plain");
        });
        s.Get("/peer", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.remote_port), "text/plain");
        });
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(10000, 'x'), "application/octet-stream");
        });
        s.Get("/bomb", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            res.set_content(gzip_body(std::string(1 << 20, '\0')), "application/octet-stream");
        });
        s.Get("/stall", [released](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/event-stream", [released](size_t offset, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write("data: 1\n\n", 9);
                    return true;
                }
                released.wait();
                sink.done();
                return true;
            });
        });
        // Ten gigabytes announced, sent as fast as the client takes them.
        s.Get("/declared", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(10ull << 30, "application/octet-stream",
                                     [](size_t, size_t, httplib::DataSink& sink) {
                                         const std::string chunk(64 * 1024, 'd');
                                         return sink.write(chunk.data(), chunk.size());
                                     });
        });
        s.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(kDefaultMaxBodyBytes, 'e'), "application/octet-stream");
        });
        s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                std::string chunk(4096, 'z');
                sink.write(chunk.data(), chunk.size());
                return true;
            });
        });
    }};
};

} // namespace

TEST_F(HttpClientTest, GetPostAndHeaders) {
    auto client = direct_client();
    HttpRequest get;
    get.url = stub.url("/hello");
    get.headers = {{"User-Agent", "quvix-test"}};
    auto r = client.send(get);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
    EXPECT_EQ(r->header("x-echo-agent"), "quvix-test");
    EXPECT_GT(r->elapsed.count(), 0);

    HttpRequest post;
    post.method = "POST";
    post.url = stub.url("/echo");
    post.body = std::string("a\0b", 3);
    auto p = client.send(post);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->body, std::string("a\0b", 3));
}

// A header whose name or value holds a line break or a NUL is refused before anything is
// sent: it would end early and smuggle in headers of its own.
TEST_F(HttpClientTest, AHeaderWithALineBreakIsNeverSent) {
    auto client = direct_client();
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"User-Agent", "a\r\nX-Injected: 1"},
        {"User-Agent", "a\nb"},
        {"User-Agent", std::string("a\0b", 3)},
        {"X-Name\r\nX-Injected", "v"},
    };
    for (const auto& header : headers) {
        SCOPED_TRACE(header.first + ": " + header.second);
        HttpRequest get;
        get.url = stub.url("/hello");
        get.headers = {header};
        auto r = client.send(get);
        ASSERT_FALSE(r) << r->status;
        EXPECT_EQ(r.error().kind, TransportErrorKind::InvalidUrl) << r.error().message;
    }
    HttpRequest tab;
    tab.url = stub.url("/hello");
    tab.headers = {{"User-Agent", "a\tb"}};
    EXPECT_TRUE(client.send(tab));
}

// A request that must reach the server at most once never rides on a pooled connection
// (libcurl resends on a reused one that died) and leaves none behind.
TEST_F(HttpClientTest, FreshOnlyRequestsOpenAConnectionOfTheirOwn) {
    auto client = direct_client();
    const auto peer = [&](ConnectionReuse reuse) {
        HttpRequest req;
        req.url = stub.url("/peer");
        req.reuse = reuse;
        auto r = client.send(req);
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r ? r->body : std::string();
    };
    const std::string pooled = peer(ConnectionReuse::Allowed);
    EXPECT_EQ(peer(ConnectionReuse::Allowed), pooled);
    const std::string first = peer(ConnectionReuse::FreshOnly);
    const std::string second = peer(ConnectionReuse::FreshOnly);
    EXPECT_NE(first, pooled);
    EXPECT_NE(second, first);
    EXPECT_NE(second, pooled);
}

TEST_F(HttpClientTest, RedirectPolicy) {
    HttpRequest req;
    req.url = stub.url("/redirect");
    auto followed = direct_client().send(req);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "hello");

    ClientOptions o;
    o.proxy_mode = ProxyMode::Direct;
    o.redirects = RedirectPolicy::Never;
    auto kept = client_with(o).send(req);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, 302);
    EXPECT_EQ(kept->header("Location"), "/hello");

    // A client that speaks only https never opens the plain connection, not even to a server
    // that would answer it.
    o.https_only = true;
    auto refused = client_with(o).send(req);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, TransportErrorKind::InvalidUrl) << refused.error().message;
}

TEST_F(HttpClientTest, TimeoutsAndFailures) {
    auto client = direct_client();
    HttpRequest slow;
    slow.url = stub.url("/slow");
    slow.timeout = std::chrono::milliseconds(300);
    auto r = client.send(slow);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_timeout()) << r.error().message;
    EXPECT_EQ(r.error().head_status, std::nullopt); // no head had come

    // The head came, the body stalled past the time-out: the failure says which head it was.
    HttpRequest stalled;
    stalled.url = stub.url("/stall");
    stalled.timeout = std::chrono::milliseconds(1500);
    auto s = client.send(stalled);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is_timeout()) << s.error().message;
    EXPECT_EQ(s.error().head_status, std::optional<std::uint16_t>(200));

    HttpRequest refused;
    refused.url = "http://127.0.0.1:" + std::to_string(quvix::testing::unused_loopback_port()) + "/";
    auto c = client.send(refused);
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().is_connect()) << c.error().message;

    HttpRequest bad;
    bad.url = "ftp://127.0.0.1/file";
    auto b = client.send(bad);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().kind, TransportErrorKind::InvalidUrl) << b.error().message;
}

TEST_F(HttpClientTest, StreamIdleTimeoutEndsAStalledStream) {
    HttpRequest req;
    req.url = stub.url("/stall");
    req.idle_timeout = std::chrono::milliseconds(300); // libcurl checks progress about once a second when idle
    std::string seen;
    StreamHandler handler;
    handler.on_data = [&](std::string_view chunk) {
        seen.append(chunk);
        return true;
    };
    auto r = direct_client().send_streaming(req, handler);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_timeout()) << r.error().message;
    EXPECT_EQ(seen, "data: 1\n\n");
}

TEST_F(HttpClientTest, BodyLimitsAndDecompression) {
    auto client = direct_client();
    HttpRequest big;
    big.url = stub.url("/big");
    big.max_body_bytes = 100;
    auto r = client.send(big);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, TransportErrorKind::BodyTooLarge);

    // A 1 MiB body sent gzip-compressed is decoded, and the cap applies to the decoded size.
    HttpRequest bomb;
    bomb.url = stub.url("/bomb");
    bomb.max_body_bytes = 2u << 20;
    auto full = client.send(bomb);
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->body.size(), 1u << 20);
    EXPECT_FALSE(full->header("content-encoding"));
    bomb.max_body_bytes = 64 * 1024;
    auto capped = client.send(bomb);
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind, TransportErrorKind::BodyTooLarge);

    // Asking for the coding yourself gets the bytes as sent.
    HttpRequest raw;
    raw.url = stub.url("/bomb");
    raw.headers = {{"Accept-Encoding", "gzip"}};
    raw.max_body_bytes = 2u << 20;
    auto encoded = client.send(raw);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->header("content-encoding"), "gzip");
    EXPECT_LT(encoded->body.size(), 1u << 20);
}

// A request that names no limit takes a short answer whole and refuses a larger one as it comes,
// however much the server announces or keeps sending; a stream's handler sees no more than the
// limit either.
TEST_F(HttpClientTest, ARequestWithoutANamedLimitTakesOnlyAShortAnswer) {
    auto client = direct_client();
    HttpRequest exact;
    exact.url = stub.url("/exact");
    auto whole = client.send(exact);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(whole->body.size(), kDefaultMaxBodyBytes);

    for (const char* path : {"/declared", "/endless"}) {
        SCOPED_TRACE(path);
        HttpRequest req;
        req.url = stub.url(path);
        auto r = client.send(req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, TransportErrorKind::BodyTooLarge) << r.error().message;
        EXPECT_EQ(r.error().head_status, std::optional<std::uint16_t>(200));

        std::uint64_t seen = 0;
        StreamHandler handler;
        handler.on_data = [&](std::string_view chunk) {
            seen += chunk.size();
            return true;
        };
        auto streamed = client.send_streaming(req, handler);
        ASSERT_FALSE(streamed);
        EXPECT_EQ(streamed.error().kind, TransportErrorKind::BodyTooLarge);
        EXPECT_LE(seen, kDefaultMaxBodyBytes);
    }
}

// Once the program stops its transfers, one under way ends (its server still holding the
// body back), a batch's too, and a new one fails before anything is sent.
TEST_F(HttpClientTest, StoppingEveryTransferEndsOneUnderWayAndRefusesTheNext) {
    struct Resume {
        ~Resume() { resume_transfers_for_testing(); }
    } resume;
    auto client = direct_client();
    std::promise<void> head_seen, batch_head_seen;
    HttpRequest req;
    req.url = stub.url("/stall");
    StreamHandler handler;
    handler.on_head = [&](const HttpResponse&) {
        head_seen.set_value();
        return true;
    };
    auto running = std::async(std::launch::async, [&] { return client.send_streaming(req, handler); });
    ASSERT_EQ(head_seen.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto batched = std::async(std::launch::async, [&] {
        std::optional<HttpResult<HttpResponse>> out;
        HttpBatch batch;
        HttpRequest in_batch;
        in_batch.url = stub.url("/slow");
        batch.add(client, in_batch, [&](HttpResult<HttpResponse> r) { out = std::move(r); });
        batch_head_seen.set_value();
        batch.run();
        return std::move(*out);
    });
    ASSERT_EQ(batch_head_seen.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

    stop_all_transfers();
    EXPECT_TRUE(transfers_stopped());
    // The stub answers only once the test is over: a transfer that outlived the stop shows here.
    for (auto* pending : {&running, &batched}) {
        ASSERT_EQ(pending->wait_for(std::chrono::seconds(60)), std::future_status::ready);
        auto r = pending->get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "cancelled: the program is stopping");
    }
    HttpRequest later;
    later.url = stub.url("/hello");
    auto refused = client.send(later);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "cancelled: the program is stopping");
}

TEST_F(HttpClientTest, HeadersOnlyNeverReadsAnEndlessBody) {
    HttpRequest req;
    req.url = stub.url("/endless");
    req.body_mode = BodyMode::HeadersOnly;
    req.timeout = std::chrono::seconds(5);
    auto r = direct_client().send(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body.empty());
}

TEST_F(HttpClientTest, ExplicitHttpProxyCarriesRequestsButNeverLoopbackTargets) {
    HttpProxy proxy;
    ClientOptions o;
    o.proxy_mode = ProxyMode::Explicit;
    o.proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    auto client = client_with(o);

    HttpRequest named;
    named.url = "http://api.vendor.example:" + std::to_string(stub.port()) + "/hello";
    auto r = client.send(named);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "hello");
    EXPECT_EQ(r->header("x-echo-host"), "api.vendor.example:" + std::to_string(stub.port()));
    ASSERT_EQ(proxy.targets().size(), 1u);
    EXPECT_EQ(proxy.targets()[0], "api.vendor.example:" + std::to_string(stub.port()));

    for (std::string host : {"127.0.0.1", "localhost"}) {
        HttpRequest local;
        local.url = "http://" + host + ":" + std::to_string(stub.port()) + "/hello";
        auto d = client.send(local);
        ASSERT_TRUE(d) << d.error().message;
    }
    EXPECT_EQ(proxy.targets().size(), 1u);
}

TEST_F(HttpClientTest, ARequestsOwnProxyChoiceReplacesTheClients) {
    HttpProxy proxy;
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    // A direct request for the public-looking name is pinned to the stub, so nothing is looked up.
    ClientOptions direct;
    direct.proxy_mode = ProxyMode::Direct;
    direct.resolve_overrides = {"api.vendor.example:" + std::to_string(stub.port()) + ":127.0.0.1"};
    ClientOptions proxied = direct;
    proxied.proxy_mode = ProxyMode::Explicit;
    proxied.proxy_url = "http://127.0.0.1:" + std::to_string(quvix::testing::unused_loopback_port());
    const std::string named = "http://api.vendor.example:" + std::to_string(stub.port()) + "/hello";
    struct Case {
        const char* name;
        HttpClient client;
        std::string url;
        std::optional<std::string> proxy;
        std::size_t through_proxy;
    };
    const Case cases[] = {
        {"a direct client, a proxied request", client_with(direct), named, proxy_url, 1},
        {"a proxied client, a request with none at all", client_with(proxied), named, "", 0},
        {"a proxied client, a request with a proxy of its own", client_with(proxied), named, proxy_url, 1},
        {"a loopback target still goes direct", client_with(direct), stub.url("/hello"), proxy_url, 0},
    };
    for (const auto& c : cases) {
        const auto before = proxy.targets().size();
        HttpRequest req;
        req.url = c.url;
        req.proxy = c.proxy;
        auto r = c.client.send(req);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        EXPECT_EQ(r->body, "hello") << c.name;
        EXPECT_EQ(proxy.targets().size() - before, c.through_proxy) << c.name;
    }
}

TEST_F(HttpClientTest, ProxyCredentialsAreSent) {
    HttpProxy proxy("user:p@ss");
    ClientOptions o;
    o.proxy_mode = ProxyMode::Explicit;
    o.proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    HttpRequest req;
    req.url = "http://api.vendor.example:" + std::to_string(stub.port()) + "/hello";
    auto refused = client_with(o).send(req);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 407);

    o.proxy_url = "http://user:p%40ss@127.0.0.1:" + std::to_string(proxy.port());
    auto accepted = client_with(o).send(req);
    ASSERT_TRUE(accepted) << accepted.error().message;
    EXPECT_EQ(accepted->status, 200);
}

TEST_F(HttpClientTest, Socks5hLetsTheProxyResolveNames) {
    Socks5Proxy proxy;
    const std::string target = "http://api.vendor.example:" + std::to_string(stub.port()) + "/hello";
    ClientOptions o;
    o.proxy_mode = ProxyMode::Explicit;
    o.proxy_url = "socks5h://127.0.0.1:" + std::to_string(proxy.port());
    HttpRequest req;
    req.url = target;
    auto r = client_with(o).send(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "hello");

    // socks5 resolves locally: pin the name so nothing is looked up outside the machine.
    o.proxy_url = "socks5://127.0.0.1:" + std::to_string(proxy.port());
    o.resolve_overrides = {"api.vendor.example:" + std::to_string(stub.port()) + ":127.0.0.1"};
    auto local = client_with(o).send(req);
    ASSERT_TRUE(local) << local.error().message;

    auto seen = proxy.targets();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "api.vendor.example:" + std::to_string(stub.port()));
    EXPECT_EQ(seen[1], "127.0.0.1:" + std::to_string(stub.port()));
}

TEST_F(HttpClientTest, UnreachableProxyIsAConnectFailure) {
    ClientOptions o;
    o.proxy_mode = ProxyMode::Explicit;
    o.proxy_url = "http://127.0.0.1:" + std::to_string(quvix::testing::unused_loopback_port());
    HttpRequest req;
    req.url = "http://api.vendor.example:" + std::to_string(stub.port()) + "/hello";
    auto r = client_with(o).send(req);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_connect()) << r.error().message;
}

TEST_F(HttpClientTest, CopiesSharePoolAndBatchRunsConcurrently) {
    auto client = direct_client();
    HttpClient copy = client;
    EXPECT_TRUE(copy.shares_pool_with(client));
    EXPECT_FALSE(direct_client().shares_pool_with(client));

    HttpBatch batch;
    int done = 0, chained = 0;
    for (int i = 0; i < 8; ++i) {
        HttpRequest req;
        req.url = stub.url("/hello");
        batch.add(client, req, [&, i](HttpResult<HttpResponse> r) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->body, "hello");
            ++done;
            if (i == 0) {
                HttpRequest next;
                next.url = stub.url("/big");
                batch.add(client, next, [&](HttpResult<HttpResponse> n) {
                    ASSERT_TRUE(n);
                    EXPECT_EQ(n->body.size(), 10000u);
                    ++chained;
                });
            }
        });
    }
    HttpRequest bad;
    bad.url = "http://"; // no host: refused while the URL is parsed, before any name lookup
    bool bad_done = false;
    batch.add(client, bad, [&](HttpResult<HttpResponse> r) {
        EXPECT_FALSE(r);
        bad_done = true;
    });
    batch.run();
    EXPECT_EQ(done, 8);
    EXPECT_EQ(chained, 1);
    EXPECT_TRUE(bad_done);
}

TEST(SystemProxyConfig, EnvironmentVariables) {
    auto env = [](std::map<std::string, std::string> vars) {
        return SystemProxyConfig::from_environment([vars](std::string_view name) -> std::optional<std::string> {
            auto it = vars.find(std::string(name));
            if (it == vars.end()) return std::nullopt;
            return it->second;
        });
    };
    auto url = [](const char* text) { return *parse_url(text); };

    auto c = env({{"http_proxy", "proxy.lan:3128"},
                  {"HTTPS_PROXY", "http://secure.lan:8443"},
                  {"ALL_PROXY", "socks5h://socks.lan:1080"},
                  {"NO_PROXY", "internal.example, .corp.example,10.0.0.0/8"}});
    EXPECT_EQ(c.proxy_for(url("http://api.example/")), "http://proxy.lan:3128");
    EXPECT_EQ(c.proxy_for(url("https://api.example/")), "http://secure.lan:8443");
    EXPECT_EQ(c.proxy_for(url("ws://api.example/")), "socks5h://socks.lan:1080");
    EXPECT_EQ(c.proxy_for(url("https://internal.example/")), std::nullopt);
    EXPECT_EQ(c.proxy_for(url("https://a.internal.example/")), std::nullopt);
    EXPECT_EQ(c.proxy_for(url("https://notinternal.example/")), "http://secure.lan:8443");
    EXPECT_EQ(c.proxy_for(url("https://x.corp.example/")), std::nullopt);
    EXPECT_EQ(c.proxy_for(url("http://10.1.2.3/")), std::nullopt);

    // Lower case wins over upper case; under CGI, HTTP_PROXY is a request header, not a setting.
    auto both = env({{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:2"}});
    EXPECT_EQ(both.proxy_for(url("http://a.example/")), "http://lower:1");
    auto cgi = env({{"HTTP_PROXY", "http://injected:1"}, {"REQUEST_METHOD", "GET"}});
    EXPECT_EQ(cgi.proxy_for(url("http://a.example/")), std::nullopt);
    auto everything = env({{"https_proxy", "http://p:1"}, {"no_proxy", "*"}});
    EXPECT_EQ(everything.proxy_for(url("https://a.example/")), std::nullopt);
}

TEST(SystemProxyConfig, InternetSettings) {
    auto url = [](const char* text) { return *parse_url(text); };
    InternetSettingsProxy s{1u, std::string("127.0.0.1:7890"), std::string("*.lan;<local>")};
    auto c = SystemProxyConfig::from_internet_settings(s);
    EXPECT_EQ(c.proxy_for(url("https://api.example/")), "http://127.0.0.1:7890");
    EXPECT_EQ(c.proxy_for(url("https://nas.lan/")), std::nullopt);
    EXPECT_EQ(c.proxy_for(url("http://printer/")), std::nullopt);

    auto split = SystemProxyConfig::from_internet_settings(
        {1u, std::string("http=10.0.0.1:80;https=10.0.0.1:443;socks=10.0.0.1:1080"), std::nullopt});
    EXPECT_EQ(split.proxy_for(url("http://a.example/")), "http://10.0.0.1:80");
    EXPECT_EQ(split.proxy_for(url("https://a.example/")), "http://10.0.0.1:443");
    EXPECT_EQ(split.proxy_for(url("wss://a.example/")), "socks5://10.0.0.1:1080");

    auto disabled = SystemProxyConfig::from_internet_settings({0u, std::string("127.0.0.1:7890"), std::nullopt});
    EXPECT_TRUE(disabled.empty());
}

TEST(HttpStatusText, ReasonPhrases) {
    EXPECT_EQ(format_status(404), "404 Not Found");
    EXPECT_EQ(format_status(401), "401 Unauthorized");
    EXPECT_EQ(format_status(599), "599 <unknown status code>");
}

namespace {

// Points the documented OpenSSL variable at a certificate for as long as it lives.
class ScopedCertFile {
  public:
    explicit ScopedCertFile(const std::string& path) { setenv("SSL_CERT_FILE", path.c_str(), 1); }
    ~ScopedCertFile() { unsetenv("SSL_CERT_FILE"); }
};

} // namespace

TEST(HttpClientTls, VerifiesAgainstTheConfiguredStoreAlsoThroughAConnectTunnel) {
    auto dir = std::filesystem::temp_directory_path() / ("quvix-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto cert = quvix::testing::TestCertificate::create(dir.string());
    StubServer secure(
        [](httplib::Server& s) {
            s.Get("/secure",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("tls", "text/plain"); });
        },
        &cert);
    HttpRequest direct;
    direct.url = "https://localhost:" + std::to_string(secure.port()) + "/secure";

    // The system store does not know the test certificate.
    auto untrusted = direct_client().send(direct);
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, TransportErrorKind::Tls) << untrusted.error().message;

    ScopedCertFile trust(cert.cert_path);
    auto trusted = direct_client().send(direct);
    ASSERT_TRUE(trusted) << trusted.error().message;
    EXPECT_EQ(trusted->body, "tls");

    HttpProxy proxy;
    ClientOptions o;
    o.proxy_mode = ProxyMode::Explicit;
    o.proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    HttpRequest tunneled;
    tunneled.url = "https://api.vendor.example:" + std::to_string(secure.port()) + "/secure";
    auto via_proxy = client_with(o).send(tunneled);
    ASSERT_TRUE(via_proxy) << via_proxy.error().message;
    EXPECT_EQ(via_proxy->body, "tls");
    ASSERT_EQ(proxy.targets().size(), 1u);
    EXPECT_EQ(proxy.targets()[0], "api.vendor.example:" + std::to_string(secure.port()));
    std::filesystem::remove_all(dir);
}
