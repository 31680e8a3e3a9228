// The npm registry an install uses: the 350 ms rule, and two loopback registries of
// different speed.

#include "services/tools/npm_registry.h"

#include <thread>

#include <gtest/gtest.h>

#include "network/endpoints.h"
#include "network/loopback_servers.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

TEST(NpmRegistryChoice, TheMirrorOnlyWhenClearlyFaster) {
    using P = NpmRegistryProbe;
    auto off = [](bool r, std::optional<std::uint64_t> ms) { return P{"official", "O", r, ms}; };
    auto mir = [](bool r, std::optional<std::uint64_t> ms) { return P{"mirror", "M", r, ms}; };
    struct Case {
        P official, mirror;
        const char* expected;
    };
    const Case cases[] = {
        {off(false, std::nullopt), mir(true, 10), "M"},
        {off(false, std::nullopt), mir(false, std::nullopt), "O"},
        {off(true, 100), mir(false, std::nullopt), "O"},
        {off(true, 400), mir(true, 49), "M"},
        {off(true, 400), mir(true, 50), "O"},
        {off(true, std::nullopt), mir(true, 10), "M"},
        {off(true, 10), mir(true, std::nullopt), "O"},
        {off(true, 500), mir(true, UINT64_MAX), "O"},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_npm_registry(c.official, c.mirror), c.expected);
    EXPECT_EQ(npm_registry_probe_json(off(false, std::nullopt)).dump(),
              R"({"id":"official","url":"O","reachable":false,"latency_ms":null})");
}

TEST(NpmRegistryChoice, PingsBothAndPicksTheClearlyFasterOne) {
    test::TempDir dir("quvix-npm-probe");
    test::ScopedEnv env;
    const auto cert = testing::TestCertificate::create(dir.path().string());
    env.set("SSL_CERT_FILE", cert.cert_path);
    auto registry = [&cert](int delay_ms, int status) {
        return std::make_unique<testing::StubServer>(
            [delay_ms, status](httplib::Server& s) {
                s.Get("/-/ping", [delay_ms, status](const httplib::Request&, httplib::Response& res) {
                    // The stub's own slowness, what the probe measures.
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                    res.status = status;
                    res.set_content("{}", "application/json");
                });
            },
            &cert);
    };
    auto slow = registry(1500, 200);
    auto fast = registry(0, 200);
    auto broken = registry(0, 503);
    auto use = [](const testing::StubServer& official, const testing::StubServer& mirror) {
        auto e = network::vendor_endpoints();
        e.npm_registry = "https://localhost:" + std::to_string(official.port());
        e.npm_mirror_registry = "https://localhost:" + std::to_string(mirror.port());
        return e;
    };
    {
        network::ScopedVendorEndpoints endpoints(use(*slow, *fast));
        auto choice = probe_npm_registries();
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->recommended, network::vendor_endpoints().npm_mirror_registry);
        ASSERT_EQ(choice->probes.size(), 2u);
        EXPECT_TRUE(choice->probes[0].reachable);
        EXPECT_GE(choice->probes[0].latency_ms.value_or(0), 1500u);
    }
    {
        network::ScopedVendorEndpoints endpoints(use(*fast, *broken));
        auto choice = probe_npm_registries();
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->recommended, network::vendor_endpoints().npm_registry);
        EXPECT_EQ(choice->probes[1],
                  (NpmRegistryProbe{"mirror", network::vendor_endpoints().npm_mirror_registry, false, std::nullopt}));
    }
}

} // namespace
} // namespace quvix::services::tools
