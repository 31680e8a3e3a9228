// The installers' proxy: where it is taken from (global proxy, the first proxy variable, the
// local port of a Claude Code update), what is kept of it, what a log or the page may show of
// its credentials, and the update source check reaching a loopback HTTPS stub through a
// loopback CONNECT proxy that counts the tunnel.

#include "services/tools/installer_proxy.h"

#include <map>

#include <gtest/gtest.h>
#include <httplib.h>

#include "network/loopback_servers.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/update_source.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

struct ProxyCase {
    const char* name;
    std::optional<std::string> global;
    std::map<std::string, std::string> env;
    bool update = false;
    bool claude = false;
    bool port_open = false;
    std::optional<std::string> expected;
};

TEST(InstallerProxy, TheChoiceFollowsItsSourcesInOrderAndKeepsOnlyHttpAddresses) {
    const ProxyCase cases[] = {
        {"global first",
         "http://proxy.corp:8080",
         {{"HTTPS_PROXY", "http://env:1"}},
         false,
         false,
         false,
         "http://proxy.corp:8080"},
        {"global socks5 as http", "socks5://127.0.0.1:1080", {}, false, false, false, "http://127.0.0.1:1080"},
        {"lower-case https_proxy, socks5 to http",
         std::nullopt,
         {{"https_proxy", "socks5://127.0.0.1:7891"}},
         false,
         false,
         false,
         "http://127.0.0.1:7891"},
        {"socks5h keeps credentials and path",
         std::nullopt,
         {{"ALL_PROXY", "socks5h://u:p@h.example:1080/x"}},
         false,
         false,
         false,
         "http://u:p@h.example:1080/x"},
        {"HTTPS before HTTP",
         std::nullopt,
         {{"HTTPS_PROXY", "http://a:1"}, {"HTTP_PROXY", "http://b:2"}},
         false,
         false,
         false,
         "http://a:1"},
        {"an empty first variable ends the search",
         std::nullopt,
         {{"HTTPS_PROXY", ""}, {"HTTP_PROXY", "http://127.0.0.1:3128"}},
         false,
         false,
         false,
         std::nullopt},
        {"an unusable first variable ends the search",
         std::nullopt,
         {{"HTTPS_PROXY", "localhost:7890"}, {"HTTP_PROXY", "http://127.0.0.1:3128"}},
         false,
         false,
         false,
         std::nullopt},
        {"trimmed",
         std::nullopt,
         {{"http_proxy", "  https://p.example:443  "}},
         false,
         false,
         false,
         "https://p.example:443"},
        {"no scheme", std::nullopt, {{"HTTP_PROXY", "127.0.0.1:7890"}}, false, false, false, std::nullopt},
        {"socks5 without an authority",
         std::nullopt,
         {{"ALL_PROXY", "socks5:127.0.0.1:7890"}},
         false,
         false,
         false,
         std::nullopt},
        {"socks4 refused", std::nullopt, {{"all_proxy", "socks4://127.0.0.1:1080"}}, false, false, false, std::nullopt},
        {"ftp refused", "ftp://files.example", {}, false, false, false, std::nullopt},
        {"a line break inside",
         std::nullopt,
         {{"HTTPS_PROXY", "http://a\n.example:1"}},
         false,
         false,
         false,
         std::nullopt},
        {"local port for a Claude update", std::nullopt, {}, true, true, true, "http://127.0.0.1:10808"},
        {"local port not for an install", std::nullopt, {}, false, true, true, std::nullopt},
        {"local port not without Claude", std::nullopt, {}, true, false, true, std::nullopt},
        {"local port closed", std::nullopt, {}, true, true, false, std::nullopt},
        {"a variable wins over the local port",
         std::nullopt,
         {{"HTTP_PROXY", "http://b:2"}},
         true,
         true,
         true,
         "http://b:2"},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<int, long long>> probed;
        InstallerProxySources sources;
        sources.global_proxy = [&c] { return c.global; };
        sources.env = [&c](std::string_view name) -> std::optional<std::string> {
            const auto it = c.env.find(std::string(name));
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        sources.port_accepts = [&c, &probed](std::uint16_t port, std::chrono::milliseconds timeout) {
            probed.emplace_back(port, timeout.count());
            return c.port_open;
        };
        EXPECT_EQ(select_installer_proxy(c.update, c.claude, sources), c.expected) << c.name;
        // The local port is tried only where the choice may take it, once, within 250 ms.
        if (c.update && c.claude && !c.global && c.env.empty()) {
            EXPECT_EQ(probed, (std::vector<std::pair<int, long long>>{{10808, 250}})) << c.name;
        } else
            EXPECT_TRUE(probed.empty()) << c.name;
    }
}

TEST(InstallerProxy, TheProcessEnvironmentPassesOverAValueThatIsNotText) {
    test::ScopedEnv env;
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"})
        env.unset(name);
    env.set("HTTPS_PROXY", "http://\xff\xfe:1");
    env.set("https_proxy", "http://127.0.0.1:3128");
    InstallerProxySources sources;
    sources.global_proxy = [] { return std::optional<std::string>(); };
    EXPECT_EQ(select_installer_proxy(false, false, sources), "http://127.0.0.1:3128");
}

TEST(InstallerProxy, CredentialsNeverReachTheLogOrThePage) {
    const std::string proxy = "http://alice:s3cret-pass@proxy.corp:8080";
    {
        test::TargetLogCapture log("quvix_lib::commands::misc");
        InstallerProxySources sources;
        sources.global_proxy = [&proxy] { return std::optional<std::string>(proxy); };
        EXPECT_EQ(select_installer_proxy(true, true, sources), proxy);
        // An unusable one is named by its source alone.
        sources.global_proxy = [] { return std::optional<std::string>("gopher://bob:hunter22@x.example"); };
        EXPECT_EQ(select_installer_proxy(false, false, sources), std::nullopt);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0],
                  "info [ToolInstall] Installer proxy http://proxy.corp:8080 (from the global proxy setting)");
        EXPECT_EQ(
            lines[1],
            "info [ToolInstall] The proxy from the global proxy setting is not usable; installers run without one");
    }

    struct Redaction {
        std::string text;
        std::string expected;
    };
    const Redaction redactions[] = {
        {"npm error proxy " + proxy + "/ failed", "npm error proxy http://proxy.corp:8080/ failed"},
        {"export HTTPS_PROXY='" + proxy + "'; npm i", "export HTTPS_PROXY='http://proxy.corp:8080'; npm i"},
        {"auth alice:s3cret-pass rejected", "auth *** rejected"},
        {"password s3cret-pass", "password ***"},
        {"nothing of it here", "nothing of it here"},
    };
    for (const auto& r : redactions) EXPECT_EQ(redact_installer_proxy(r.text, proxy), r.expected) << r.text;
    // Without credentials there is nothing to hide; a one-letter password is hidden only
    // where it stands in the address.
    EXPECT_EQ(redact_installer_proxy("via http://p.example:1", "http://p.example:1"), "via http://p.example:1");
    EXPECT_EQ(redact_installer_proxy("a x http://u:x@h:1", "http://u:x@h:1"), "a x http://h:1");

    std::vector<std::string> seen;
    ToolLifecycleReporter inner{
        [&seen](std::string_view, std::string_view, int, const std::string& m) { seen.push_back(m); }, {"claude"}};
    inner.publish_to([&seen](const ToolLifecycleProgress& p) {
        seen.push_back(p.tools.front() + ":" + std::string(tool_lifecycle_stage_name(p.stage)) +
                       (p.line ? ":" + *p.line : ""));
    });
    const ToolLifecycleReporter sink = redacting_installer_proxy(inner, proxy);
    sink.stage("claude", "failed", 99, "CONNECT via " + proxy + " refused");
    report_lifecycle_progress(sink, ToolLifecycleStage::Output, "using " + proxy);
    report_lifecycle_progress(sink, ToolLifecycleStage::Running);
    EXPECT_EQ(seen, (std::vector<std::string>{"CONNECT via http://proxy.corp:8080 refused",
                                              "claude:output:using http://proxy.corp:8080", "claude:running"}));
}

// The release file served over HTTPS with the test certificate under a public-looking name,
// which only a proxy can reach (it tunnels every name to 127.0.0.1).
class UpdateCheckThroughProxy : public ::testing::Test {
  protected:
    void SetUp() override { m_env.set("SSL_CERT_FILE", m_cert.cert_path); }
    std::string target() const {
        return "https://api.vendor.example:" + std::to_string(m_release.port()) + "/claude-code-releases/latest";
    }
    std::string proxy_url(const testing::HttpProxy& proxy, const std::string& credentials = "") const {
        return "http://" + credentials + "127.0.0.1:" + std::to_string(proxy.port());
    }

    test::TempDir m_dir;
    testing::TestCertificate m_cert = testing::TestCertificate::create(m_dir.path().string());
    testing::StubServer m_release{
        [](httplib::Server& s) {
            s.Get("/claude-code-releases/latest",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("2.1.3\n", "text/plain"); });
        },
        &m_cert};
    test::ScopedEnv m_env;
    network::HttpClient m_direct =
        *network::HttpClient::build(network::ClientOptions{.proxy_mode = network::ProxyMode::Direct});
};

TEST_F(UpdateCheckThroughProxy, TheCheckTunnelsThroughTheChosenProxy) {
    const auto& claude = *find_tool("claude");
    const UpdateSourceTarget release{UpdateSourceKind::ReleaseFile, target()};
    testing::HttpProxy proxy;
    const auto reached = check_update_source(claude, release, m_direct, proxy_url(proxy));
    EXPECT_TRUE(reached) << reached.error();
    EXPECT_EQ(proxy.targets(), std::vector<std::string>{"api.vendor.example:" + std::to_string(m_release.port())});

    // A proxy asking for credentials gets them from the address, and they appear in no error.
    testing::HttpProxy guarded("alice:s3cret");
    EXPECT_TRUE(check_update_source(claude, release, m_direct, proxy_url(guarded, "alice:s3cret@")));
    const auto refused = check_update_source(claude, release, m_direct, proxy_url(guarded, "alice:wrong-one@"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().find("wrong-one"), std::string::npos) << refused.error();
    EXPECT_EQ(guarded.connections(), 2);
}

TEST_F(UpdateCheckThroughProxy, AProxyThatCannotBeUsedOrReachedHasItsReason) {
    const auto& claude = *find_tool("claude");
    const UpdateSourceTarget release{UpdateSourceKind::ReleaseFile, target()};
    const auto failure = [this](const char* reason) {
        return std::unexpected("CLAUDE_UPDATE_NETWORK:{\"target\":\"" + target() + "\",\"reason\":\"" + reason +
                               "\",\"status\":null}");
    };
    EXPECT_EQ(check_update_source(claude, release, m_direct, std::string("socks4://127.0.0.1:1080")), failure("proxy"));
    EXPECT_EQ(check_update_source(claude, release, m_direct, std::string("http://")), failure("proxy"));
    EXPECT_EQ(check_update_source(claude, release, m_direct,
                                  "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port())),
              failure("connect"));
}

} // namespace
} // namespace quvix::services::tools
