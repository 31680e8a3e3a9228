/*
 * Covers the way from an icon URL in a deep link to the data URL shown for it: image checks, the
 * address filter, the download with its redirects, and the command on top. Small builders produce
 * image headers that both the image checks and the HTTPS stub use. The download takes its
 * resolver, address filter, connection target, deadline and blocking runner from an
 * IconFetchEnvironment, so tests can replace DNS and lead one host name to a loopback port.
 * download_deeplink_icon answers with a data URL or a reason, which most tests compare as text,
 * while fetch_deeplink_icon turns a failure into an empty optional.
 */
#include "services/deeplink/icon_fetch.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <future>
#include <map>

#include "app/application.h"
#include "app/events.h"
#include "app/task_pool.h"
#include "assembly/command_registry.h"
#include "network/loopback_servers.h"
#include "network/url.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::services::deeplink {
namespace {

// The cast to char keeps the low eight bits, so 4097 (0x1001) becomes 00 00 10 01. The braces
// select the list constructor, which keeps zero bytes that a C string would end at.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be16(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
// Low byte first, in three bytes: 4095 (0xFFF) becomes FF 0F 00.
std::string le24(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16)};
}

// Only the parts the size check reads: signature and IHDR.
std::string png(std::uint32_t w, std::uint32_t h, std::size_t total = 33) {
    // The explicit lengths 8 and 4 are needed because the second literal starts with zero bytes
    // and would otherwise be an empty string.
    std::string out = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0d", 4) + "IHDR" + be32(w) + be32(h);
    // The fields above take 24 bytes; the rest is filled with zeros up to total, by default 33.
    // The max keeps a small total from cutting the header off. Large totals produce bodies around
    // the download limit.
    out.resize(std::max(total, out.size()), '\0');
    return out;
}
std::string jpeg(std::uint32_t w, std::uint32_t h) {
    // The first segment's length of 16 counts its own two bytes, hence 14 bytes of filler: a
    // reader that skips by length lands exactly on the next marker. Height is written before
    // width, the reverse of the PNG builder.
    return std::string("\xff\xd8\xff\xe0", 4) + be16(16) + std::string(14, 'j') + std::string("\xff\xc0", 2) +
           be16(17) + "\x08" + be16(h) + be16(w) + std::string(12, '\0');
}
// This format stores each side minus one, so the arguments are the stored numbers: 4095 means a
// width of 4096, and 0 means a height of 1.
std::string webp_vp8x(std::uint32_t stored_w, std::uint32_t stored_h) {
    return std::string("RIFF") + std::string(4, '\0') + "WEBP" + "VP8X" + std::string(8, '\0') + le24(stored_w) +
           le24(stored_h);
}

TEST(DeepLinkIconImage, BuildsOrRefusesByDeclaredTypeBytesAndSize) {
    // The two SVG texts lie on either side of the stretch that is searched for the tag. In svg it
    // starts at byte 926 (3 + 2 + 21 + 900), in late_svg at byte 1027 (7 + 1020), and only the
    // first is recognised.
    const std::string svg = "\xef\xbb\xbf\n\n<?xml version=\"1.0\"?>" + std::string(900, ' ') + "<svg/>";
    const std::string late_svg = "<?xml?>" + std::string(1020, ' ') + "<svg/>";
    struct Case {
        std::optional<std::string> type;
        std::string body;
        std::string expected; // a data URL prefix, or the reason
    };
    // The declared type is compared without regard to case or parameters, and image/jpg is
    // answered as image/jpeg. It must also agree with the signature in the bytes. A side may
    // measure 1 to 4096, so 4096×4096 passes while 4097×1 and 0×5 are refused.
    const Case cases[] = {
        {"IMAGE/PNG; charset=binary", png(1, 1), "data:image/png;base64,iVBORw0KGgo"},
        {"image/png", png(4096, 4096), "data:image/png;base64,"},
        {"image/jpg", jpeg(16, 16), "data:image/jpeg;base64,/9j/"},
        {"image/webp", webp_vp8x(4095, 0), "data:image/webp;base64,"},
        {"image/svg+xml", svg, "data:image/svg+xml;base64,77u/"},
        {std::nullopt, png(1, 1), "unsupported content type None"},
        {"text/html", "<html>", "unsupported content type Some(\"text/html\")"},
        {"image/png", "", "content is not a supported image"},
        {"image/jpeg", png(1, 1), "content type image/jpeg does not match the file (image/png)"},
        {"image/svg+xml", late_svg, "content is not a supported image"},
        {"image/svg+xml", "<svg>\xff</svg>", "SVG is not valid UTF-8"},
        {"image/png", png(4097, 1), "image is 4097×1"},
        {"image/png", png(0, 5), "image is 0×5"},
        {"image/webp", webp_vp8x(4096, 0), "image is 4097×1"},
        {"image/png", std::string("\x89PNG\r\n\x1a\n", 8) + "short", "cannot read image dimensions"},
        {"image/jpeg", std::string("\xff\xd8\xff\xe0\x00\x01zz", 8), "cannot read image dimensions"},
    };
    for (const auto& c : cases) {
        auto got = build_icon_data_url(c.type, c.body);
        // Success and refusal both become text, so one table and one prefix comparison serve for
        // both.
        const std::string text = got ? *got : got.error();
        EXPECT_TRUE(text.starts_with(c.expected)) << c.expected << " / got " << text;
    }
    // The whole body travels, byte order mark included.
    auto whole = build_icon_data_url("image/svg+xml", "<svg>a</svg>");
    // Twelve bytes encode to sixteen characters without padding, and the final '+' shows the
    // standard Base64 alphabet, not the URL one.
    EXPECT_EQ(whole.value_or(""), "data:image/svg+xml;base64,PHN2Zz5hPC9zdmc+");
}

// The parse result is dereferenced without a check, in the IPv6 helper as well, so both take
// well-formed literals only.
IpAddress v4(const char* text) { return IpAddress::ipv4(*network::parse_dotted_ipv4(text)); }
IpAddress v6(const char* text) { return IpAddress::ipv6(*network::parse_ipv6(text)); }

TEST(DeepLinkIconAddress, OnlyPublicAddressesPass) {
    const std::pair<IpAddress, bool> cases[] = {
        {v4("93.184.216.34"), true},
        {v4("198.18.0.1"), true},
        {v4("0.1.2.3"), false},
        {v4("10.1.1.1"), false},
        {v4("100.64.0.1"), false},
        {v4("100.128.0.1"), true},
        {v4("127.0.0.1"), false},
        {v4("169.254.1.1"), false},
        {v4("172.15.255.255"), true},
        {v4("172.16.0.0"), false},
        {v4("172.20.0.5"), false},
        {v4("172.23.255.255"), false},
        {v4("172.24.0.0"), false},
        {v4("172.31.255.255"), false},
        {v4("172.32.0.1"), true},
        {v4("192.0.0.8"), false},
        {v4("192.0.2.1"), false},
        {v4("192.168.3.4"), false},
        {v4("198.51.100.9"), false},
        {v4("203.0.113.9"), false},
        {v4("224.0.0.1"), false},
        {v4("255.255.255.255"), false},
        {v6("2606:4700::1"), true},
        {v6("::1"), false},
        {v6("::"), false},
        {v6("::ffff:93.184.216.34"), false},
        {v6("fc00::1"), false},
        {v6("fe80::1"), false},
        {v6("ff02::1"), false},
        {v6("64:ff9b::a00:1"), false},
        {v6("64:ff9b::5db8:d822"), true},
        {v6("2002:c0a8:0101::1"), false},
        {v6("2002:5db8:d822::1"), true},
        {v6("2001:0:1::1"), false},
        {v6("2001:db8::1"), false},
        {v6("2001:4860::1"), true},
    };
    for (const auto& [address, expected] : cases) EXPECT_EQ(is_public_ip(address), expected) << address.text();
}

// A refusal names the address the same way on every system: only the IPv4-mapped form has a
// dotted tail.
TEST(DeepLinkIconAddress, WritesIpv6InItsShortForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"2001:db8:0:0:0:0:0:1", "2001:db8::1"},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"FE80::0202:B3FF:FE1E:8329", "fe80::202:b3ff:fe1e:8329"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
        {"::ffff:0:0", "::ffff:0.0.0.0"},
        {"::1.2.3.4", "::102:304"},
        {"2001:db8::5efe:10.0.0.1", "2001:db8::5efe:a00:1"},
        {"64:ff9b::10.0.0.1", "64:ff9b::a00:1"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(v6(in).text(), out) << in;
    EXPECT_EQ(v4("10.0.0.7").text(), "10.0.0.7");
}

// Accepts connections and never answers: the handshake waits until the deadline.
class SilentListener : public quvix::testing::LoopbackListener {
  public:
    SilentListener() { start(); }
    // Stopping belongs in this destructor: once the base part is being destroyed, a call to
    // handle() would no longer reach this class.
    ~SilentListener() override { stop(); }

  protected:
    void handle(int fd) override {
        char buffer[256];
        // Reads and discards until the peer closes (0) or the read fails (negative), so the thread
        // is released as soon as the client gives up.
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
};

// An HTTPS stub for api.vendor.example; the resolver answers from a table and only the
// stub's loopback address is let through besides the public ones.
struct IconServer {
    // The order of the members matters: the certificate is written into dir, and server takes a
    // pointer to cert, so each must exist before the next and outlive it.
    test::TempDir dir{"quvix-icon-fetch"};
    test::ScopedEnv env;
    quvix::testing::TestCertificate cert = quvix::testing::TestCertificate::create(dir.path().string());
    // An empty list and a missing name are different cases: empty.vendor.example resolves to
    // nothing, while a name not in the table is a failed lookup. In mixed.vendor.example the
    // public address comes first, so a check of the first address alone would let it through.
    std::map<std::string, std::vector<IpAddress>> dns{
        {"api.vendor.example", {v4("127.0.0.1")}},
        {"private.vendor.example", {v4("10.0.0.7")}},
        {"mixed.vendor.example", {v4("93.184.216.34"), v4("192.168.1.1")}},
        {"empty.vendor.example", {}},
    };
    quvix::testing::StubServer server{
        [](httplib::Server& s) {
            // The target and status are captured by copy because the handler runs long after this
            // call has returned. An empty target leaves the Location header out altogether.
            const auto redirect = [](httplib::Server& srv, std::string from, std::string to, int status = 302) {
                srv.Get(from, [to, status](const httplib::Request&, httplib::Response& res) {
                    res.status = status;
                    if (!to.empty()) res.set_header("Location", to);
                });
            };
            s.Get("/icon.png", [](const httplib::Request& req, httplib::Response& res) {
                // The request's headers are checked on the server side: a wrong User-Agent or a
                // Referer turns the answer into a 400, which the download reports as a failure.
                // This also holds for requests that arrive through a redirect.
                if (req.get_header_value("User-Agent") != "Tandro/1.0.55" || req.has_header("Referer"))
                    res.status = 400;
                res.set_content(png(64, 64), "image/png");
            });
            // Each step leads to the one before, so /r3 needs three redirects, which is the most
            // allowed, and /r4 needs four. The chain also mixes the statuses 301, 302 and 307.
            redirect(s, "/r1", "/icon.png");
            redirect(s, "/r2", "/r1", 301);
            redirect(s, "/r3", "/r2", 307);
            redirect(s, "/r4", "/r3");
            // Resolves to /dir/icon.png, a 2×2 image. Resolving against the root would fetch the
            // 64×64 one, and the comparison would fail.
            redirect(s, "/dir/start", "icon.png");
            redirect(s, "/dir/same-scheme", "HTTPS:icon.png");
            // Only the scheme is taken off; the second colon belongs to the file name, so the
            // target is /dir/a:icon.png.
            redirect(s, "/dir/same-scheme-colon", "https:a:icon.png");
            for (const char* path : {"/dir/icon.png", "/dir/a:icon.png"})
                s.Get(path,
                      [](const httplib::Request&, httplib::Response& res) { res.set_content(png(2, 2), "image/png"); });
            // Over 2,048 bytes as written, a few dozen once its "x/../" steps are resolved.
            std::string dotted = "sub/";
            // 500 steps of five characters make 2,500. They cancel out, as does "sub/" with the
            // final "../", which leaves /dir/icon.png.
            for (int i = 0; i < 500; ++i) dotted += "x/../";
            redirect(s, "/dir/dotted", dotted + "../icon.png");
            // Under 2,048 bytes as written, over it once its blanks are escaped.
            redirect(s, "/spaced", "/a" + std::string(700, ' ') + "b.png");
            // This and the next three targets each break one rule: a private address behind a
            // name, plain http, another port, and an IP literal. They show that the checks apply
            // to every hop and not only to the first URL.
            redirect(s, "/to-private", "https://private.vendor.example/icon.png");
            redirect(s, "/to-http", "http://api.vendor.example/icon.png");
            redirect(s, "/to-port", "https://api.vendor.example:8443/icon.png");
            redirect(s, "/to-literal", "https://127.0.0.1/icon.png");
            // 304 is in the 3xx range but carries no target, so it must end in an error and not in
            // another request.
            redirect(s, "/not-modified", "", 304);
            s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
            // 599 has no standard reason phrase, so the message ends after the number, unlike
            // "HTTP 404 Not Found".
            s.Get("/odd-status", [](const httplib::Request&, httplib::Response& res) { res.status = 599; });
            s.Get("/page", [](const httplib::Request&, httplib::Response& res) {
                res.set_content("<html></html>", "text/html");
            });
            s.Get("/stated-big", [](const httplib::Request&, httplib::Response& res) {
                // set_content announces the length, so this body's header already states one byte
                // more than allowed.
                res.set_content(png(1, 1, kIconMaxBodyBytes + 1), "image/png");
            });
            // The head promises 64 bytes; the connection ends after 16 of them.
            s.Get("/cut-short", [](const httplib::Request&, httplib::Response& res) {
                res.set_content_provider(64, "image/png",
                                         [sent = false](std::size_t, std::size_t, httplib::DataSink& sink) mutable {
                                             // Returning false on the second call makes the server
                                             // drop the connection with 48 promised bytes
                                             // outstanding.
                                             if (sent) return false;
                                             sent = true;
                                             return sink.write(png(2, 2).data(), 16);
                                         });
            });
            // The limit is part of the path, and the tests ask for /streamed-262144 and
            // /streamed-262145. If kIconMaxBodyBytes changes, those URLs must change with it.
            for (std::size_t size : {kIconMaxBodyBytes, kIconMaxBodyBytes + 1}) {
                s.Get("/streamed-" + std::to_string(size), [size](const httplib::Request&, httplib::Response& res) {
                    // The provider is called after this handler has returned, so it shares
                    // ownership of the body.
                    auto body = std::make_shared<std::string>(png(8, 8, size));
                    // A chunked answer states no length, so the client can find out that it is too
                    // large only by counting what it reads.
                    res.set_chunked_content_provider("image/png", [body](std::size_t offset, httplib::DataSink& sink) {
                        if (offset >= body->size()) {
                            sink.done();
                            return true;
                        }
                        // Pieces of 16,384 bytes: the allowed size goes out in 16 pieces, and the
                        // one above it needs a 17th for its last byte.
                        const std::size_t n = std::min<std::size_t>(16384, body->size() - offset);
                        return sink.write(body->data() + offset, n);
                    });
                });
            }
        },
        &cert};

    // Makes the test certificate a trusted one for the client, so that the TLS connection to the
    // stub can be verified.
    IconServer() { env.set("SSL_CERT_FILE", cert.cert_path); }

    IconFetchEnvironment environment(int port) const {
        IconFetchEnvironment e;
        // The table is copied into the closure, so the environment does not refer back to this
        // object. A test may replace the resolver in its own copy.
        e.resolve = [table = dns](const std::string& host) -> std::expected<std::vector<IpAddress>, std::string> {
            auto it = table.find(host);
            if (it == table.end()) return std::unexpected(std::string("Name or service not known"));
            return it->second;
        };
        e.allowed = [](const IpAddress& a) { return a.text() == "127.0.0.1" || is_public_ip(a); };
        // Connections meant for api.vendor.example on port 443 go to the given loopback port. The
        // URL can thus keep the default port, which it must, since one with :8443 is refused.
        e.connect_to = {"api.vendor.example:443:127.0.0.1:" + std::to_string(port)};
        return e;
    }
    IconFetchEnvironment environment() const { return environment(server.port()); }
};

std::string outcome_text(const std::expected<std::string, std::string>& got) { return got ? *got : got.error(); }

TEST(DeepLinkIconFetch, DownloadsThroughPinnedAddressAndRedirects) {
    IconServer stub;
    const auto env = stub.environment();
    // The expected text comes from the conversion tested above, so a mismatch here points at the
    // download.
    const std::string expected = *build_icon_data_url("image/png", png(64, 64));
    EXPECT_EQ(outcome_text(download_deeplink_icon("https://api.vendor.example/icon.png", env)), expected);
    // The first request and three redirects; the relative Location resolves against /dir/.
    EXPECT_EQ(outcome_text(download_deeplink_icon("https://api.vendor.example/r3", env)), expected);
    EXPECT_EQ(outcome_text(download_deeplink_icon("https://api.vendor.example/dir/start", env)),
              *build_icon_data_url("image/png", png(2, 2)));
    // A Location of the answering URL's own scheme without "//" is relative to that URL.
    for (const char* url :
         {"https://api.vendor.example/dir/same-scheme", "https://api.vendor.example/dir/same-scheme-colon"})
        EXPECT_EQ(outcome_text(download_deeplink_icon(url, env)), *build_icon_data_url("image/png", png(2, 2))) << url;
    // The address check measures the resolved URL, not the Location as written.
    EXPECT_EQ(outcome_text(download_deeplink_icon("https://api.vendor.example/dir/dotted", env)),
              *build_icon_data_url("image/png", png(2, 2)));
    auto exact = download_deeplink_icon("https://api.vendor.example/streamed-262144", env);
    // error() may only be called on a failed result. The streamed part runs only when the check
    // fails, which is exactly that case.
    EXPECT_TRUE(exact.has_value()) << exact.error();
    EXPECT_EQ(fetch_deeplink_icon("https://api.vendor.example/icon.png", env), expected);
}

TEST(DeepLinkIconFetch, RefusesEachUnsafeOrBadAnswer) {
    IconServer stub;
    const auto env = stub.environment();
    // The first five URLs are refused for their own form. A bad redirect target gets a different
    // reason from a bad first URL, so the two checks can be told apart. One private address among
    // several is enough to refuse a host, and the reason names that address.
    const std::pair<std::string, std::string> cases[] = {
        {"http://api.vendor.example/icon.png", "URL is not an allowed https address"},
        {"https://93.184.216.34/icon.png", "URL is not an allowed https address"},
        {"https://localhost/icon.png", "URL is not an allowed https address"},
        {"https://icons.localhost/icon.png", "URL is not an allowed https address"},
        {"https://api.vendor.example:8443/icon.png", "URL is not an allowed https address"},
        {"https://private.vendor.example/icon.png", "private.vendor.example resolves to non-public address 10.0.0.7"},
        {"https://mixed.vendor.example/icon.png", "mixed.vendor.example resolves to non-public address 192.168.1.1"},
        {"https://nowhere.vendor.example/icon.png", "DNS lookup failed: Name or service not known"},
        {"https://empty.vendor.example/icon.png", "DNS returned no addresses"},
        {"https://api.vendor.example/r4", "too many redirects"},
        {"https://api.vendor.example/to-private", "private.vendor.example resolves to non-public address 10.0.0.7"},
        {"https://api.vendor.example/to-http", "redirect target is not allowed"},
        {"https://api.vendor.example/to-port", "redirect target is not allowed"},
        {"https://api.vendor.example/to-literal", "redirect target is not allowed"},
        {"https://api.vendor.example/spaced", "redirect target is not allowed"},
        {"https://api.vendor.example/not-modified", "redirect without a Location"},
        {"https://api.vendor.example/missing", "HTTP 404 Not Found"},
        {"https://api.vendor.example/odd-status", "HTTP 599"},
        {"https://api.vendor.example/page", "unsupported content type Some(\"text/html\")"},
        {"https://api.vendor.example/stated-big", "response is larger than 256 KB"},
        {"https://api.vendor.example/streamed-262145", "response is larger than 256 KB"},
    };
    for (const auto& [url, reason] : cases) EXPECT_EQ(outcome_text(download_deeplink_icon(url, env)), reason) << url;
    // A reply whose body breaks off is a failed read, not a failed request.
    const std::string cut = outcome_text(download_deeplink_icon("https://api.vendor.example/cut-short", env));
    // Only the start is compared, as the rest of the text gives the cause in words that are not
    // fixed here.
    EXPECT_TRUE(cut.starts_with("failed to read body: ")) << cut;
}

TEST(DeepLinkIconFetch, ConnectsOnlyToTheCheckedAddresses) {
    IconServer stub;
    auto env = stub.environment();
    // Without the mapping nothing leads to the stub any more, so the address from the resolver
    // alone decides where the client connects.
    env.connect_to.clear();
    // A name no resolver knows: the request gets as far as connecting (to 127.0.0.1:443)
    // only because the client uses the checked address instead of asking the system again.
    env.resolve = [](const std::string&) -> std::expected<std::vector<IpAddress>, std::string> {
        return std::vector<IpAddress>{v4("127.0.0.1")};
    };
    // The .invalid domain is reserved and never resolves, so a second lookup by the system would
    // show up as a resolve error.
    const std::string reason = outcome_text(download_deeplink_icon("https://icons.quvix.invalid/x.png", env));
    EXPECT_TRUE(reason.starts_with("request failed: ")) << reason;
    EXPECT_EQ(reason.find("resolve"), std::string::npos) << reason;
}

TEST(DeepLinkIconFetch, DeadlineEndsStalledConnectionAndHangingLookup) {
    IconServer stub;
    SilentListener silent;
    auto env = stub.environment(silent.port());
    // Short enough to keep the test quick; the same limit applies to the stalled handshake and to
    // the blocked lookup below.
    env.deadline = std::chrono::milliseconds(300);
    EXPECT_EQ(outcome_text(download_deeplink_icon("https://api.vendor.example/icon.png", env)), "timed out");
    EXPECT_EQ(fetch_deeplink_icon("https://api.vendor.example/icon.png", env), std::nullopt);

    // The lookup may still be waiting when the download has timed out. It therefore holds its own
    // share of the promise's state and not a reference to a local variable.
    auto release = std::make_shared<std::promise<void>>();
    // A shared_future is needed because std::function requires a copyable callable, and a plain
    // future can only be moved.
    env.resolve = [gate = release->get_future().share()](
                      const std::string&) -> std::expected<std::vector<IpAddress>, std::string> {
        gate.wait();
        return std::vector<IpAddress>{};
    };
    EXPECT_EQ(outcome_text(download_deeplink_icon("https://api.vendor.example/icon.png", env)), "timed out");
    // Lets the abandoned lookup return; otherwise its thread would wait for good.
    release->set_value();
}

// The lookup blocks: it runs where the caller sends blocking work, not on a thread of its own.
TEST(DeepLinkIconFetch, LooksUpTheHostWhereBlockingWorkRuns) {
    app::TaskPool pool("blocking", 1, 1);
    // With a single worker, the thread that answers this task is the one that must later run the
    // lookup.
    const std::thread::id pool_thread = pool.submit([] { return std::this_thread::get_id(); }).get();
    std::thread::id looked_up_on;
    IconFetchEnvironment env;
    // The lookup fails on purpose, so the download ends there and nothing else in the environment
    // has to be set up.
    env.resolve = [&looked_up_on](const std::string&) -> std::expected<std::vector<IpAddress>, std::string> {
        looked_up_on = std::this_thread::get_id();
        return std::unexpected(std::string("Name or service not known"));
    };
    env.run_blocking = [&pool](std::function<void()> lookup) { pool.post(std::move(lookup)); };
    EXPECT_EQ(outcome_text(download_deeplink_icon("https://icons.vendor.example/a.png", env)),
              "DNS lookup failed: Name or service not known");
    EXPECT_EQ(looked_up_on, pool_thread);
}

// The page always names an address; a call without a text one is refused by the command
// layer like that of any other command, and only a download's failure answers null.
TEST(DeepLinkIconFetch, CommandRefusesACallWithoutATextUrl) {
    test::TempHome home;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    const app::CommandTable table = assembly::build_command_table();
    // Missing, null and wrongly typed are three separate refusals, each with its own wording. In
    // all of them the call itself fails.
    const std::pair<Json, std::string> refused[] = {
        {Json::object(), "invalid args `url` for command `fetch_deeplink_icon`: command fetch_deeplink_icon "
                         "missing required key url"},
        {{{"url", nullptr}},
         "invalid args `url` for command `fetch_deeplink_icon`: invalid type: null, expected a string"},
        {{{"url", 5}},
         "invalid args `url` for command `fetch_deeplink_icon`: invalid type: integer `5`, expected a "
         "string"},
    };
    for (const auto& [args, text] : refused)
        EXPECT_EQ(test::call_command(table, app, "fetch_deeplink_icon", args), std::make_pair(false, Json(text)))
            << args.dump();
    // This argument is text, so the call succeeds. The http scheme makes the download fail without
    // any network, and the failure arrives as null.
    EXPECT_EQ(test::call_command(table, app, "fetch_deeplink_icon", {{"url", "http://icons.vendor.example/a.png"}}),
              std::make_pair(true, Json(nullptr)));
}

} // namespace
} // namespace quvix::services::deeplink
