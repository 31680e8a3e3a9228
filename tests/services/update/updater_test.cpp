/*
 * Tests the update service from its text helpers up to whole check and download runs. The fixture
 * builds an updater whose configuration points at a stub server and carries a test signer's public
 * key; check() turns the served manifest into a release record, and download() takes that record,
 * sometimes edited by the test first. The stub's answers are set before each call, so one updater
 * can be led through several outcomes in a row. Where a case needs a huge body or a long wait, the
 * test wraps the real fetcher and steps in only for the package request. Errors are compared by
 * their displayed text, so changing a message breaks these tests.
 */
#include <gtest/gtest.h>

#include "network/loopback_servers.h"
#include "platform/installer.h"
#include "services/update/updater.h"
#include "support/minisign_signer.h"
#include "support/update_stub_server.h"

namespace quvix::shell {
namespace {

TEST(UpdaterText, VersionOrder) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // The order is that of a against b. Fields compare as numbers, so 1.2.0 is older than 1.10.0
    // and beta.11 is newer than beta.2, though plain text order says otherwise. A leading v and
    // anything after a plus sign do not count, and a numeric pre-release such as -1 ranks below a
    // worded one such as -alpha.
    const Case cases[] = {
        {"1.0.56", "1.0.55", 1},
        {"1.0.55", "1.0.55", 0},
        {"v1.2.0", "1.10.0", -1},
        {"1.0.0-beta.2", "1.0.0", -1},
        {"1.0.0-beta.11", "1.0.0-beta.2", 1},
        {"1.0.0-alpha", "1.0.0-1", 1},
        {"2.0.0+build.7", "2.0.0", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(services::update::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // A malformed version yields no order at all, not an order of 0, so it cannot be mistaken for
    // an equal version.
    for (auto bad : {"1.0", "1.0.0.0", "01.0.0", "x", "1.0.0-"})
        EXPECT_FALSE(services::update::compare_versions(bad, "1.0.0")) << bad;
}

TEST(UpdaterText, ContentLength) {
    EXPECT_EQ(services::update::parse_content_length("1234"), 1234u);
    EXPECT_EQ(services::update::parse_content_length("+7"), 7u);
    // The largest 64-bit value still parses, while the number one above it, in the list below,
    // must be refused and not wrap round to 0.
    EXPECT_EQ(services::update::parse_content_length("18446744073709551615"), UINT64_MAX);
    for (auto bad : {"", "+", "-1", " 12", "1e3", "18446744073709551616", "0x10"})
        EXPECT_FALSE(services::update::parse_content_length(bad)) << bad;
}

TEST(UpdaterText, PackageFileNameStaysInsideTheTemporaryFolder) {
    // The query and fragment are cut off before the last segment is judged. A segment that is
    // empty, a dot name, or holds a backslash, colon or control character is replaced whole by the
    // fixed name, not trimmed: on Windows a backslash separates folders and a colon names a stream
    // within a file.
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/r/QuvixHub_1.2.0_x64.msi?sig=1#x", "QuvixHub_1.2.0_x64.msi"},
        {"https://h/r/", "quvix-update-installer.exe"},
        {"https://h/r/..", "quvix-update-installer.exe"},
        {"https://h/r/.", "quvix-update-installer.exe"},
        {"https://h/r/..\\..\\Startup\\run.exe", "quvix-update-installer.exe"},
        {"https://h/r/setup.exe:stream", "quvix-update-installer.exe"},
        {"https://h/r/a\nb.exe", "quvix-update-installer.exe"},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(services::update::update_package_file_name(url), name) << url;
}

class UpdaterTest : public ::testing::Test {
  protected:
    // Returns a new value on each call, so a test can spoil one field without touching the others.
    // The running version is 1.0.55, which makes an offer of 1.0.55 not newer and an offer of
    // 1.1.0 newer.
    services::update::UpdaterConfig config() const {
        return {{server.url("/latest.json")}, signer.public_key_config(), "1.0.55", platform::update_target()};
    }
    test::MinisignSigner signer;
    test::UpdateStubServer server;
};

TEST_F(UpdaterTest, BuildNeedsEndpointAndKey) {
    auto no_endpoint = config();
    no_endpoint.endpoints.clear();
    EXPECT_EQ(services::update::UpdaterBuilder(no_endpoint, services::update::default_http_fetcher())
                  .build()
                  .error()
                  .display(),
              "no update endpoint is configured");
    auto bad_key = config();
    bad_key.public_key = "nope";
    // Only the start of the message is fixed; the detail after the colon may change freely.
    EXPECT_TRUE(services::update::UpdaterBuilder(bad_key, services::update::default_http_fetcher())
                    .build()
                    .error()
                    .display()
                    .starts_with("invalid update public key: "));
    // The build carries neither an endpoint nor a key of its own.
    EXPECT_FALSE(services::update::UpdaterBuilder(services::update::default_updater_config(),
                                                  services::update::default_http_fetcher())
                     .build());
}

TEST_F(UpdaterTest, CheckFindsNewerVersionOnly) {
    auto updater = *services::update::UpdaterBuilder(config(), services::update::default_http_fetcher())
                        .installer_arg("REBOOT=ReallySuppress")
                        .build();
    server.offer("1.0.55", platform::update_target(), "sig");
    // The result has two layers: the outer one tells whether the check worked, the inner one
    // whether something newer exists. An equal version is therefore a success that holds nothing,
    // not an error.
    EXPECT_EQ(updater.check().value(), std::nullopt);
    server.offer("1.1.0", platform::update_target(), "sig");
    auto found = updater.check();
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->version, "1.1.0");
    EXPECT_EQ((*found)->download_url, server.url("/pkg.bin"));
    // The argument given to the builder travels inside the record.
    EXPECT_EQ((*found)->installer_args, std::vector<std::string>{"REBOOT=ReallySuppress"});
    // A newer version without a package for this target is an error, so it stays distinct from
    // being up to date.
    server.offer("1.1.0", "other-target", "sig");
    EXPECT_TRUE(updater.check().error().display().starts_with("the update manifest has no package for "));
    server.set_manifest_status(500);
    EXPECT_EQ(updater.check().error().display(), "update endpoint answered with status: 500 Internal Server Error");
    // A manifest is read up to its bound only.
    server.set_manifest_status(200);
    // The signature alone fills the whole bound of 4194304 bytes, so the JSON around it is certain
    // to push the body past the limit.
    server.offer("1.1.0", platform::update_target(), std::string(services::update::kMaxManifestBytes, 's'));
    auto oversized = updater.check();
    ASSERT_FALSE(oversized);
    EXPECT_EQ(oversized.error().display(), "response body exceeds the limit of 4194304 bytes");
}

// The manifest may name a package for this platform as one installer kind packs it: that entry
// goes first, the platform's plain one serves otherwise, and another kind's is never taken.
TEST_F(UpdaterTest, CheckPrefersThePackageOfItsInstallerKind) {
    auto nsis = config();
    // A fixed target keeps the keys below the same on whatever platform the test runs.
    nsis.target = "windows-x86_64";
    nsis.installer = "nsis";
    auto updater = *services::update::UpdaterBuilder(nsis, services::update::default_http_fetcher()).build();
    auto offer = [&](Json platforms) {
        server.set_manifest(Json{{"version", "1.1.0"}, {"platforms", std::move(platforms)}});
    };
    auto entry = [&](const std::string& name) { return Json{{"url", server.url("/" + name)}, {"signature", "sig"}}; };
    struct Case {
        Json platforms;
        std::string want_url; // empty: no package
        std::string want_target;
    };
    // In the third case the entry under the preferred key is not an object, and the plain entry
    // must still be found behind it. In the last only another kind's package is offered, which has
    // to end in an error.
    const Case cases[] = {
        {Json{{"windows-x86_64", entry("plain")}, {"windows-x86_64-nsis", entry("nsis")}}, server.url("/nsis"),
         "windows-x86_64-nsis"},
        {Json{{"windows-x86_64", entry("plain")}, {"windows-x86_64-msi", entry("msi")}}, server.url("/plain"),
         "windows-x86_64"},
        {Json{{"windows-x86_64-nsis", "not an entry"}, {"windows-x86_64", entry("plain")}}, server.url("/plain"),
         "windows-x86_64"},
        {Json{{"windows-x86_64-msi", entry("msi")}}, "", ""},
    };
    for (const auto& c : cases) {
        offer(c.platforms);
        auto found = updater.check();
        if (c.want_url.empty()) {
            ASSERT_FALSE(found) << c.platforms.dump();
            // The message names the plain target, without the installer kind.
            EXPECT_EQ(found.error().display(), "the update manifest has no package for windows-x86_64");
            continue;
        }
        ASSERT_TRUE(found && *found) << c.platforms.dump();
        EXPECT_EQ((*found)->download_url, c.want_url);
        EXPECT_EQ((*found)->target, c.want_target);
    }
    // Without an installer kind only the plain entry counts.
    auto plain = nsis;
    plain.installer.clear();
    offer(Json{{"windows-x86_64-nsis", entry("nsis")}});
    // A check that found nothing newer would still convert to true here, so this demands a real
    // error.
    EXPECT_FALSE(services::update::UpdaterBuilder(plain, services::update::default_http_fetcher()).build()->check());
    // The built-in configuration names this program's kind: "nsis" on Windows, none here.
#ifdef _WIN32
    EXPECT_EQ(services::update::default_updater_config().installer, "nsis");
#else
    EXPECT_EQ(services::update::default_updater_config().installer, "");
#endif
}

TEST_F(UpdaterTest, DownloadVerifiesTheSignature) {
    const std::string package(100000, 'p');
    server.set_package(package);
    // The signature covers the raw package bytes and is put into the manifest as base64 text.
    server.offer("1.1.0", platform::update_target(), test::base64(signer.sign(package)));
    auto updater = *services::update::UpdaterBuilder(config(), services::update::default_http_fetcher()).build();
    // The two stars unwrap the result and then the optional inside it, so this relies on the offer
    // above being newer.
    auto record = **updater.check();
    std::uint64_t seen = 0;
    std::optional<std::uint64_t> total;
    auto bytes = updater.download(record,
                                  [&](std::size_t n, std::optional<std::uint64_t> t) {
                                      // Chunk sizes are added up, while the total is simply
                                      // overwritten by each call; both must end at 100000.
                                      seen += n;
                                      total = t;
                                  },
                                  {});
    ASSERT_TRUE(bytes) << bytes.error().display();
    EXPECT_EQ(*bytes, package);
    EXPECT_EQ(seen, package.size());
    EXPECT_EQ(total, package.size());
    EXPECT_EQ(server.last_accept(), "application/octet-stream");

    // The record still carries the signature of the first package, so the eight extra bytes must
    // make verification fail.
    server.set_package(package + "tampered");
    EXPECT_EQ(updater.download(record, {}, {}).error().display(),
              "signature verification failed: the signature does not match the package");
    // The body is not the signed package either, so this also shows that the status is reported
    // ahead of a signature failure.
    server.set_package("gone", test::UpdateStubServer::Delivery::WithLength, 404);
    EXPECT_EQ(updater.download(record, {}, {}).error().display(), "Download request failed with status: 404 Not Found");
    // A record's own Accept header is kept.
    server.set_package(package);
    // HTTP header names ignore case, so the lower-case spelling must still keep the default value
    // from winning.
    record.headers = {{"accept", "*/*"}};
    ASSERT_TRUE(updater.download(record, {}, {}));
    EXPECT_EQ(server.last_accept(), "*/*");
}

// The stub stands in for a public name, so that a proxy choice is not overruled by the rule
// that loopback targets always go direct.
class UpdaterProxyTest : public UpdaterTest {
  protected:
    std::string named(const std::string& path) const {
        return "http://updates.vendor.example:" + std::to_string(server.port()) + path;
    }
    services::update::HttpFetcher fetcher(std::optional<std::string> client_proxy = {}) const {
        network::ClientOptions o;
        // Maps the name and port to loopback, so no DNS lookup is needed for a name that does not
        // exist.
        o.resolve_overrides = {"updates.vendor.example:" + std::to_string(server.port()) + ":127.0.0.1"};
        o.proxy_mode = client_proxy ? network::ProxyMode::Explicit : network::ProxyMode::Direct;
        o.proxy_url = client_proxy.value_or("");
        // A client a request: the stand-in proxy rewrites only a connection's first request.
        return [o](const network::HttpRequest& r, const network::StreamHandler& h) {
            return network::HttpClient::build(o)->send_streaming(r, h);
        };
    }
    // Only the manifest address gets the public name. The package address inside the manifest is
    // still the stub's loopback one, so a download test has to replace it itself.
    services::update::UpdaterConfig named_config() const {
        auto c = config();
        c.endpoints = {named("/latest.json")};
        return c;
    }
    std::string proxy_url(const quvix::testing::HttpProxy& p) const {
        return "http://127.0.0.1:" + std::to_string(p.port());
    }
    quvix::testing::HttpProxy proxy;
};

TEST_F(UpdaterProxyTest, CheckGoesThroughTheUpdatersProxyOrFails) {
    server.offer("1.1.0", platform::update_target(), "sig");
    // The client itself is set to go direct, so a connection seen by the proxy can only come from
    // the choice made on the updater.
    auto through = services::update::UpdaterBuilder(named_config(), fetcher()).proxy(proxy_url(proxy)).build();
    auto found = through->check();
    ASSERT_TRUE(found && *found) << (found ? "" : found.error().display());
    EXPECT_EQ((*found)->proxy, proxy_url(proxy));
    EXPECT_EQ(proxy.targets(), std::vector<std::string>{"updates.vendor.example:" + std::to_string(server.port())});

    auto unreachable = services::update::UpdaterBuilder(named_config(), fetcher())
                           .proxy("http://127.0.0.1:" + std::to_string(quvix::testing::unused_loopback_port()))
                           .build();
    EXPECT_FALSE(unreachable->check());
    // The single hit belongs to the first check. A silent fall back to a direct connection would
    // have made it two.
    EXPECT_EQ(server.hits("/latest.json"), 1);
}

TEST_F(UpdaterProxyTest, DownloadTakesTheRecordsProxyChoice) {
    const std::string package = "signed package";
    server.set_package(package);
    server.offer("1.1.0", platform::update_target(), test::base64(signer.sign(package)));
    // The client's own proxy stands for the system proxy a record without a choice follows.
    auto updater = *services::update::UpdaterBuilder(named_config(), fetcher(proxy_url(proxy))).build();
    auto record = **updater.check();
    // The manifest gave a loopback address, which would go direct and make every case look
    // unproxied.
    record.download_url = named("/pkg.bin");
    const auto via_proxy = proxy.targets().size();
    // The check has already used the proxy once, so the loop compares differences and not totals.
    ASSERT_EQ(via_proxy, 1u);

    struct Case {
        const char* name;
        std::optional<std::string> proxy;
        bool no_proxy;
        std::size_t proxied;
    };
    const quvix::testing::HttpProxy other;
    // The last column counts connections through the client's proxy only. A record's own proxy is
    // a different one, so the third case expects 0 here and is counted after the loop.
    const Case cases[] = {
        {"no choice: the client's", std::nullopt, false, 1},
        {"no proxy at all", std::nullopt, true, 0},
        {"a proxy of its own", proxy_url(other), false, 0},
    };
    for (const auto& c : cases) {
        const auto before = proxy.targets().size();
        // The same record serves every case, so both fields are set each time and nothing carries
        // over from the case before.
        record.proxy = c.proxy;
        record.no_proxy = c.no_proxy;
        auto bytes = updater.download(record, {}, {});
        ASSERT_TRUE(bytes) << c.name << ": " << bytes.error().display();
        EXPECT_EQ(*bytes, package) << c.name;
        EXPECT_EQ(proxy.targets().size() - before, c.proxied) << c.name;
    }
    EXPECT_EQ(other.targets().size(), 1u);
}

TEST_F(UpdaterTest, APackageAnnouncedBeyondTheBoundIsRefusedUnread) {
    server.offer("1.1.0", platform::update_target(), "sig");
    auto real = services::update::default_http_fetcher();
    bool body_offered = false;
    // The return type is spelled out because one path returns the real fetcher's result and the
    // other a bare response, which a lambda could not deduce as one type.
    auto fetcher = [&](const network::HttpRequest& r,
                       const network::StreamHandler& h) -> network::HttpResult<network::HttpResponse> {
        if (!r.url.ends_with("/pkg.bin")) return real(r, h);
        // Even a package that announces no length cannot grow past the bound.
        EXPECT_LE(r.max_body_bytes, services::update::kMaxPackageBytes);
        network::HttpResponse head;
        head.status = 200;
        // One byte over the bound, 536870913, is only announced; no body of that size is ever
        // made.
        head.headers = {{"Content-Length", std::to_string(services::update::kMaxPackageBytes + 1)}};
        // Data is handed over only if the head is accepted, so the refusal has to come from the
        // announced length alone.
        if (h.on_head(head)) body_offered = h.on_data("x");
        return head;
    };
    auto updater = *services::update::UpdaterBuilder(config(), fetcher).build();
    auto record = **updater.check();
    bool chunk_seen = false;
    auto r = updater.download(record, [&](std::size_t, std::optional<std::uint64_t>) { chunk_seen = true; }, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "the update package is larger than the limit of 536870912 bytes");
    EXPECT_FALSE(body_offered);
    EXPECT_FALSE(chunk_seen);
}

TEST_F(UpdaterTest, AStalledDownloadIsCut) {
    server.set_package("never sent", test::UpdateStubServer::Delivery::Held);
    server.offer("1.1.0", platform::update_target(), "sig");
    // Once the server holds the package's request, every look at the request's clock finds
    // a minute more gone: the stall bound strikes at its first check, without waiting it out.
    long skipped = 0;
    auto real = services::update::default_http_fetcher();
    auto fetcher = [&](const network::HttpRequest& r, const network::StreamHandler& h) {
        if (!r.url.ends_with("/pkg.bin")) return real(r, h);
        // Without a stall bound the held request could hang the test, so it fails at once with a
        // telling message.
        if (!r.idle_timeout)
            return network::HttpResult<network::HttpResponse>(std::unexpected(
                network::TransportError{network::TransportErrorKind::Other, "the download has no stall bound"}));
        auto clocked = r;
        clocked.idle_clock = [&] {
            // The clock runs normally until the server has the package request, so connecting is
            // not taken for a stall. After that each look adds 61 seconds, just over the bound of
            // 60.
            if (server.hits("/pkg.bin") > 0) skipped += 61;
            return std::chrono::steady_clock::now() + std::chrono::seconds(skipped);
        };
        return real(clocked, h);
    };
    auto updater = *services::update::UpdaterBuilder(config(), fetcher).build();
    auto record = **updater.check();
    // The overall limit is put at half an hour, far from the skipped minute, so the error can only
    // come from the stall bound.
    record.timeout = std::chrono::seconds(1800);
    auto r = updater.download(record, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "operation timed out: no data received for 60000 ms");
}

} // namespace
} // namespace quvix::shell
