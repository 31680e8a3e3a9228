#include <gtest/gtest.h>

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
    for (auto bad : {"1.0", "1.0.0.0", "01.0.0", "x", "1.0.0-"})
        EXPECT_FALSE(services::update::compare_versions(bad, "1.0.0")) << bad;
}

TEST(UpdaterText, ContentLength) {
    EXPECT_EQ(services::update::parse_content_length("1234"), 1234u);
    EXPECT_EQ(services::update::parse_content_length("+7"), 7u);
    EXPECT_EQ(services::update::parse_content_length("18446744073709551615"), UINT64_MAX);
    for (auto bad : {"", "+", "-1", " 12", "1e3", "18446744073709551616", "0x10"})
        EXPECT_FALSE(services::update::parse_content_length(bad)) << bad;
}

TEST(UpdaterText, ProxyMaskAndStatus) {
    EXPECT_EQ(services::update::mask_proxy_url("http://user:secret@proxy.local:8080/path"), "http://proxy.local:8080");
    EXPECT_EQ(services::update::mask_proxy_url("socks5://proxy.local"), "socks5://proxy.local");
    EXPECT_EQ(services::update::mask_proxy_url("short text"), "short text");
    EXPECT_EQ(services::update::mask_proxy_url("这是一个很长的代理地址"),
              "这是一个很长..."); // cut back to whole characters
    EXPECT_FALSE(services::update::parse_proxy_url("not a url"));
    EXPECT_EQ(services::update::status_text(404, "Nope"), "404 Not Found");
    EXPECT_EQ(services::update::status_text(599, "Custom"), "599 Custom");
}

class UpdaterTest : public ::testing::Test {
  protected:
    services::update::UpdaterConfig config() const {
        return {{server.url("/latest.json")}, signer.public_key_config(), "1.0.55", platform::update_target()};
    }
    test::MinisignSigner signer;
    test::UpdateStubServer server;
};

TEST_F(UpdaterTest, BuildNeedsEndpointAndKey) {
    auto no_endpoint = config();
    no_endpoint.endpoints.clear();
    EXPECT_EQ(
        services::update::UpdaterBuilder(no_endpoint, services::update::curl_http_fetcher()).build().error().display(),
        "no update endpoint is configured");
    auto bad_key = config();
    bad_key.public_key = "nope";
    EXPECT_TRUE(services::update::UpdaterBuilder(bad_key, services::update::curl_http_fetcher())
                    .build()
                    .error()
                    .display()
                    .starts_with("invalid update public key: "));
    // The build carries neither an endpoint nor a key of its own.
    EXPECT_FALSE(services::update::UpdaterBuilder(services::update::default_updater_config(),
                                                  services::update::curl_http_fetcher())
                     .build());
}

TEST_F(UpdaterTest, CheckFindsNewerVersionOnly) {
    auto updater = *services::update::UpdaterBuilder(config(), services::update::curl_http_fetcher())
                        .installer_arg("REBOOT=ReallySuppress")
                        .build();
    server.offer("1.0.55", platform::update_target(), "sig");
    EXPECT_EQ(updater.check().value(), std::nullopt);
    server.offer("1.1.0", platform::update_target(), "sig");
    auto found = updater.check();
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->version, "1.1.0");
    EXPECT_EQ((*found)->download_url, server.url("/pkg.bin"));
    EXPECT_EQ((*found)->installer_args, std::vector<std::string>{"REBOOT=ReallySuppress"});
    server.offer("1.1.0", "other-target", "sig");
    EXPECT_TRUE(updater.check().error().display().starts_with("the update manifest has no package for "));
    server.set_manifest_status(500);
    EXPECT_EQ(updater.check().error().display(), "update endpoint answered with status: 500 Internal Server Error");
}

TEST_F(UpdaterTest, DownloadVerifiesTheSignature) {
    const std::string package(100000, 'p');
    server.set_package(package);
    server.offer("1.1.0", platform::update_target(), test::base64(signer.sign(package)));
    auto updater = *services::update::UpdaterBuilder(config(), services::update::curl_http_fetcher()).build();
    auto record = **updater.check();
    std::uint64_t seen = 0;
    std::optional<std::uint64_t> total;
    auto bytes = updater.download(record,
                                  [&](std::size_t n, std::optional<std::uint64_t> t) {
                                      seen += n;
                                      total = t;
                                  },
                                  {});
    ASSERT_TRUE(bytes) << bytes.error().display();
    EXPECT_EQ(*bytes, package);
    EXPECT_EQ(seen, package.size());
    EXPECT_EQ(total, package.size());
    EXPECT_EQ(server.last_accept(), "application/octet-stream");

    server.set_package(package + "tampered");
    EXPECT_EQ(updater.download(record, {}, {}).error().display(),
              "signature verification failed: the signature does not match the package");
    server.set_package("gone", test::UpdateStubServer::Delivery::WithLength, 404);
    EXPECT_EQ(updater.download(record, {}, {}).error().display(), "Download request failed with status: 404 Not Found");
    // A record's own Accept header is kept.
    server.set_package(package);
    record.headers = {{"accept", "*/*"}};
    ASSERT_TRUE(updater.download(record, {}, {}));
    EXPECT_EQ(server.last_accept(), "*/*");
}

TEST_F(UpdaterTest, UnreachableProxyFailsTheCheck) {
    server.offer("1.1.0", platform::update_target(), "sig");
    // Port 1 on loopback refuses connections.
    auto updater = *services::update::UpdaterBuilder(config(), services::update::curl_http_fetcher())
                        .proxy("http://127.0.0.1:1")
                        .build();
    EXPECT_FALSE(updater.check());
    EXPECT_EQ(server.hits("/latest.json"), 0);
}

} // namespace
} // namespace quvix::shell
