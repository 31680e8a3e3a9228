// The npm registry an install uses: the 350 ms rule, and two loopback registries of
// different speed.

#include "services/tools/latest_versions.h"
#include "services/tools/npm_registry.h"

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "network/endpoints.h"
#include "network/loopback_servers.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

// Checks the pure choice without any network: both probes are built by hand, so the exact boundary
// can be tested, which real timings could not hit reliably.
TEST(NpmRegistryChoice, TheMirrorOnlyWhenClearlyFaster) {
    using P = RegistryProbe;
    // The id and URL are fixed per side, so the "O" or "M" that comes back tells which probe's URL
    // was chosen.
    auto off = [](bool r, std::optional<std::uint64_t> ms) { return P{"official", "O", r, ms}; };
    auto mir = [](bool r, std::optional<std::uint64_t> ms) { return P{"mirror", "M", r, ms}; };
    struct Case {
        P official, mirror;
        const char* expected;
    };
    // The mirror needs a lead of more than 350 ms: 400 against 49 is 351 and picks it, 400 against
    // 50 is exactly 350 and stays official. A missing latency loses to a measured one, and with
    // both unreachable the official registry remains. The UINT64_MAX row guards the arithmetic:
    // adding 350 to it would wrap to 349, which is below 500 and would wrongly pick the mirror.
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
    // The comparison is on text, so it also fixes the key order and that an absent latency is
    // written as null, not left out.
    EXPECT_EQ(core::codec::Codec<RegistryProbe>::write(off(false, std::nullopt)).dump(),
              R"({"id":"official","url":"O","reachable":false,"latency_ms":null})");
}

TEST(NpmRegistryChoice, PingsBothAndPicksTheClearlyFasterOne) {
    test::TempDir dir("quvix-npm-probe");
    test::ScopedEnv env;
    const auto cert = testing::TestCertificate::create(dir.path().string());
    // Has to be set before the probe runs, since the HTTPS stubs present this generated
    // certificate and the client must trust it.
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
    // A gap of 1500 ms leaves more than a second beyond the 350 ms rule, so connection and
    // handshake jitter does not change the outcome.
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
        // The override lasts for this block only, and the expectation below reads the URLs back
        // through vendor_endpoints(), so it has to run while the override is in force.
        network::ScopedVendorEndpoints endpoints(use(*slow, *fast));
        auto choice = probe_npm_registries();
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->recommended, network::vendor_endpoints().npm_mirror_registry);
        ASSERT_EQ(choice->probes.size(), 2u);
        EXPECT_TRUE(choice->probes[0].reachable);
        // Only a lower bound is checked, because the sleep guarantees at least 1500 ms and a busy
        // machine may add more. A missing latency becomes 0 and fails here.
        EXPECT_GE(choice->probes[0].latency_ms.value_or(0), 1500u);
    }
    {
        network::ScopedVendorEndpoints endpoints(use(*fast, *broken));
        auto choice = probe_npm_registries();
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->recommended, network::vendor_endpoints().npm_registry);
        // The recommendation alone would not show that a 503 is rejected, as two equally quick
        // registries also yield the official one. The whole probe is compared for that: an error
        // status means unreachable, with no latency kept.
        EXPECT_EQ(choice->probes[1],
                  (RegistryProbe{"mirror", network::vendor_endpoints().npm_mirror_registry, false, std::nullopt}));
    }
}

// Works up in three steps: how the release document is parsed, how two parsed documents are
// weighed against each other, and finally the whole probe over HTTPS, where that weighing can
// overturn the choice made on latency.
TEST(NpmRegistryChoice, AMirrorLaggingBehindOnThisMachinesReleaseLosesToTheOfficialRegistry) {
    // The release document as the choice reads it.
    EXPECT_EQ(read_npm_package_latest(R"({"version":"1.2.0"})"), (NpmPackageLatest{"1.2.0", {}, {}}));
    EXPECT_EQ(read_npm_package_latest(R"({"version":"1.2.0","os":["!linux"],"cpu":["x64","arm64"]})"),
              (NpmPackageLatest{"1.2.0", {"!linux"}, {"x64", "arm64"}}));
    // The column is where reading stopped, counted from 1. In {"os":[]} the missing version is
    // noticed only at the closing brace, column 9; a repeated key is refused at its own closing
    // quote, column 24, before its value is read.
    for (auto [bad, error] : std::vector<std::pair<std::string, std::string>>{
             {R"({"os":[]})", "missing field `version` at line 1 column 9"},
             {R"({"version":"1","os":null})", "invalid type: null, expected a sequence at line 1 column 24"},
             {R"({"version":1})", "invalid type: integer `1`, expected a string at line 1 column 12"},
             {R"({"version":"1","version":"2"})", "duplicate field `version` at line 1 column 24"},
             {"[]", "invalid length 0, expected struct NpmPackageLatest with 3 elements at line 1 column 2"},
         })
        EXPECT_EQ(read_npm_package_latest(bad), std::unexpected(error)) << bad;
    EXPECT_FALSE(read_npm_package_latest("<html>"));
    // The rest of a package's manifest is skipped whatever it holds; the fields read still refuse it.
    for (const std::string odd : {"1e999", R"("\udc00")", R"(["\ud800x",{"n":-1e400}])"}) {
        // The odd value stands between two fields that are read, so finding "win32" afterwards
        // proves the skipping ended at the right place. The values are a number too large for a
        // double, a lone surrogate, and both kinds nested in an array.
        EXPECT_EQ(read_npm_package_latest(R"({"version":"1.2.0","readme":)" + odd + R"(,"os":["win32"]})"),
                  (NpmPackageLatest{"1.2.0", {"win32"}, {}}))
            << odd;
    }
    EXPECT_FALSE(read_npm_package_latest(R"({"version":"1.2.0","cpu":["\udc00"]})"));

    using Doc = std::optional<NpmPackageLatest>;
    // Fitness is this machine's installs: its own system and processor (the x64 build on Windows).
    const bool on_windows = npm_host_os() == "win32";
    const std::string own_cpu(on_windows ? "x64" : npm_host_cpu());
    // Empty lists restrict nothing, so this release fits whatever machine runs the test.
    const Doc windows{{"1.2.0", {}, {}}};
    const Doc older{{"1.1.9", {std::string(npm_host_os())}, {own_cpu}}};
    const Doc linux_only{{"1.2.0", {on_windows ? "linux" : "win32"}, {}}};
    // A leading "!" excludes the named processor, here the one this machine installs for.
    const Doc no_x64{{"1.2.0", {}, {"!" + own_cpu}}};
    struct Case {
        Doc official, mirror;
        bool official_wins;
    };
    // The official registry wins only if its release fits this machine and the mirror's is absent,
    // older or unfit. Equal versions leave the mirror in place, and an official release that is
    // missing, unfit or older never wins.
    const Case cases[] = {
        {windows, std::nullopt, true}, {windows, older, true},
        {windows, linux_only, true},   {windows, no_x64, true},
        {windows, windows, false},     {older, windows, false},
        {std::nullopt, older, false},  {linux_only, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prefer_official_registry_for_grok(c.official, c.mirror), c.official_wins)
            << (c.official ? c.official->version : "-") << " / " << (c.mirror ? c.mirror->version : "-");

    test::TempDir dir("quvix-npm-verify");
    test::ScopedEnv env;
    const auto cert = testing::TestCertificate::create(dir.path().string());
    env.set("SSL_CERT_FILE", cert.cert_path);
    // The official registry answers its ping slowly, the mirrors at once: latency alone picks
    // the mirror. Each serves its own newest release of the package, and records the path asked.
    std::vector<std::string> asked;
    // Handlers run on the servers' threads, so the record needs a lock. Both are declared before
    // the servers and therefore outlive them.
    std::mutex asked_mutex;
    auto registry = [&](int delay_ms, std::optional<std::string> latest) {
        // The delay and the document are copied into the handlers because they are parameters of
        // this lambda, gone once it returns, while the server goes on answering.
        return std::make_unique<testing::StubServer>(
            [&, delay_ms, latest](httplib::Server& s) {
                s.Get("/-/ping", [delay_ms](const httplib::Request&, httplib::Response& res) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                    res.set_content("{}", "application/json");
                });
                s.Get(R"(/.*/latest)", [&, latest](const httplib::Request& req, httplib::Response& res) {
                    {
                        std::lock_guard lock(asked_mutex);
                        // The raw target is recorded because the decoded path would no longer show
                        // whether the slash was sent as %2F.
                        asked.push_back(req.target);
                    }
                    // Such a registry still answers its ping at once, so it is reachable and fast
                    // but has no release to offer.
                    if (!latest) {
                        res.status = 404;
                        return;
                    }
                    res.set_content(*latest, "application/json");
                });
            },
            &cert);
    };
    auto official = registry(1500, R"({"version":"1.2.0","os":["win32","linux"],"cpu":["x64"]})");
    auto lagging = registry(0, R"({"version":"1.1.0"})");
    auto current = registry(0, R"({"version":"1.2.0"})");
    auto missing = registry(0, std::nullopt);
    // The returned guard is constructed directly in the caller's variable, so the override lasts
    // as long as that variable does.
    auto use = [&official](const testing::StubServer& mirror) {
        auto e = network::vendor_endpoints();
        e.npm_registry = "https://localhost:" + std::to_string(official->port());
        e.npm_mirror_registry = "https://localhost:" + std::to_string(mirror.port());
        return network::ScopedVendorEndpoints(e);
    };
    const std::string package = "@xai-official/grok";
    struct Run {
        const testing::StubServer* mirror;
        std::optional<std::string> verify;
        bool official_chosen;
    };
    // The first and last rows use the same lagging mirror and differ only in whether a package is
    // verified, so the check alone accounts for the different result.
    const Run runs[] = {
        {lagging.get(), package, true},
        {missing.get(), package, true},
        {current.get(), package, false},
        {lagging.get(), std::nullopt, false},
    };
    for (const auto& r : runs) {
        // Emptied so that each run is judged by its own requests.
        asked.clear();
        auto scoped = use(*r.mirror);
        const auto choice = probe_npm_registries(r.verify);
        ASSERT_TRUE(choice);
        const auto& e = network::vendor_endpoints();
        EXPECT_EQ(choice->recommended, r.official_chosen ? e.npm_registry : e.npm_mirror_registry)
            << r.mirror->port() << " verify " << r.verify.has_value();
        // Asked on both registries under its escaped name, and only when there is one to verify.
        const std::vector<std::string> expected_asks =
            r.verify ? std::vector<std::string>(2, "/@xai-official%2Fgrok/latest") : std::vector<std::string>{};
        // Both entries are the same string, so it does not matter which registry was asked first,
        // but a repeated request would fail the comparison.
        EXPECT_EQ(asked, expected_asks);
    }
}

// Every numbered status carries the same valid document, so whether it is read depends on the
// status alone.
TEST(NpmRegistryChoice, OnlyAnErrorStatusRefusesTheReleaseDocument) {
    auto server = std::make_unique<testing::StubServer>([](httplib::Server& s) {
        // The package name doubles as the status to answer with: asking for "404" gets a 404.
        s.Get(R"(/(\d+)/latest)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content(R"({"version":"1.0.0"})", "application/json");
        });
        // A well-formed document padded past any real release's size: a registry that sends
        // that much is not read to the end.
        s.Get("/huge/latest", [](const httplib::Request&, httplib::Response& res) {
            // The document is complete and its version comes first, so the refusal has to come
            // from the 5 MiB of padding and not from a parse error.
            res.set_content(R"({"version":"1.0.0","readme":")" + std::string(5 * 1024 * 1024, 'x') + "\"}",
                            "application/json");
        });
    });
    network::ClientOptions options;
    // Keeps the client from acting on the 302 itself, so that status reaches the code under test.
    options.redirects = network::RedirectPolicy::Never;
    auto client = network::HttpClient::build(options);
    ASSERT_TRUE(client);
    const std::string base = "http://127.0.0.1:" + std::to_string(server->port());
    // Both edges of the refused range are covered: 399 is read and 400 refused, 599 refused and
    // 600 read.
    const std::pair<int, bool> cases[] = {{200, true},  {203, true},  {302, true},  {399, true},
                                          {400, false}, {404, false}, {599, false}, {600, true}};
    for (auto [status, read] : cases)
        EXPECT_EQ(probe_npm_package_latest(*client, base, std::to_string(status)).has_value(), read) << status;
    EXPECT_FALSE(probe_npm_package_latest(*client, base, "huge").has_value());
}

} // namespace
} // namespace quvix::services::tools
