/*
 * Covers the application-wide proxy setting from the text a user saves to the client that uses it.
 * Two places hold the setting and are checked side by side: the store, which keeps the saved URL,
 * and the process-wide HTTP client, whose record shows the URL in force. Start-up either applies
 * the saved URL at once or leaves it to a detection task, which probes candidates drawn from the
 * saved URL, the system settings and a built-in list. Requests run against loopback servers, with
 * the store and the registry replaced by in-memory ones.
 */
#include "network/global_proxy.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text/ascii.h"
#include "network/endpoints.h"
#include "network/loopback_servers.h"
#include "network/shared_client.h"
#include "network/shared_client_testing.h"
#include "platform/fake/memory_registry.h"
#include "platform/registry_testing.h"
#include "support/log_capture.h"

using namespace quvix::network;
using quvix::testing::HttpProxy;
using quvix::testing::StubServer;
using quvix::testing::unused_loopback_port;

namespace {

// Each call asks for an unused port again, so a test that needs the same dead address twice has to
// keep the string.
std::string dead_proxy() { return "http://127.0.0.1:" + std::to_string(unused_loopback_port()); }

// The client and its recorded URL belong to the process, so they are reset on both sides of a
// test. The store and the vendor server are members and start afresh with each test's fixture
// object.
class GlobalProxyTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_global_http_client_for_testing(); }
    void TearDown() override { reset_global_http_client_for_testing(); }

    InMemoryProxySettingStore store;
    // Answers the status probe and the proxy-test targets; reached through the test proxy
    // under public-looking names.
    StubServer vendor{[](httplib::Server& s) {
        s.Get("/api/status",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    }};
    // Names under .example are reserved and do not resolve, so a request to this base gets an
    // answer when it goes through the test proxy, not by a direct connection.
    std::string vendor_base() const { return "http://status.vendor.example:" + std::to_string(vendor.port()); }
};

} // namespace

TEST(GlobalProxyHelpers, IsLocalProxyUrl) {
    for (const char* yes : {"http://localhost:7890", "http://LocalHost:7890", "http://127.0.0.1:7890",
                            "socks5h://127.0.0.1:7891", "http://[::1]:7890", "socks5://localhost:1080"})
        EXPECT_TRUE(is_local_proxy_url(yes)) << yes;
    for (const char* no : {"http://localhost.:7890", "http://app.localhost:1", "http://[::ffff:127.0.0.1]:1",
                           "http://10.0.0.1:7890", "garbage", "localhost:7890"})
        EXPECT_FALSE(is_local_proxy_url(no)) << no;
}

TEST(GlobalProxyHelpers, CollectCandidates) {
    // Takes the enable flag and the server text first and the saved URL last, and passes the
    // settings in directly so that the registry is not read.
    auto with = [](std::optional<std::uint32_t> enable, std::optional<std::string> server,
                   std::optional<std::string_view> saved = std::nullopt) {
        return collect_proxy_candidates(saved, InternetSettingsProxy{enable, std::move(server), std::nullopt});
    };
    const auto& builtins = built_in_proxy_candidates();
    // Builds the expected list: the given entries first, in their own spelling, then each built-in
    // one that does not equal an entry already there, ignoring ASCII case.
    auto plus_builtins = [&](std::vector<std::string> head) {
        for (const auto& b : builtins) {
            bool dup = false;
            for (const auto& h : head)
                if (quvix::core::text::eq_ignore_ascii_case(h, b)) dup = true;
            if (!dup) head.push_back(b);
        }
        return head;
    };
    EXPECT_EQ(with(1u, "127.0.0.1:7890"), plus_builtins({"http://127.0.0.1:7890"}));
    // The http and https parts give the same URL and become one candidate. The socks part becomes
    // socks5h, the scheme under which the proxy resolves host names.
    EXPECT_EQ(with(1u, "http=127.0.0.1:7890;https=127.0.0.1:7890;socks=127.0.0.1:7891"),
              plus_builtins({"http://127.0.0.1:7890", "socks5h://127.0.0.1:7891"}));
    // A remote address from the system settings is a candidate too, but an entry under a name such
    // as ftp adds nothing.
    EXPECT_EQ(with(1u, "http=10.0.0.2:3128"), plus_builtins({"http://10.0.0.2:3128"}));
    EXPECT_EQ(with(1u, "ftp=127.0.0.1:21"), plus_builtins({}));
    // White space around the value, a name and an entry is trimmed as Unicode white space; a name
    // with anything else around it is another name. Control characters are dropped first.
    EXPECT_EQ(with(1u, "\u3000http = 127.0.0.1:7890 ;\u00a0socks\t=\u2003127.0.0.1:1080;socks\x7f=127.0.0.1:1081;"
                       "xsocks=127.0.0.1:1082\u3000"),
              plus_builtins({"http://127.0.0.1:7890", "socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1081"}));
    // The literal is split because a hexadecimal escape takes in every hexadecimal digit after it:
    // "\x01" followed directly by 127 would be read as one larger number.
    EXPECT_EQ(with(1u, "\x01"
                       "127.0.0.1:\x1b"
                       "7890\u0085"),
              plus_builtins({"http://127.0.0.1:7890"}));
    // The tab becomes a space, while the other control characters vanish, up to and including
    // U+009F. U+00A0 comes right after that range and stays.
    EXPECT_EQ(sanitize_system_proxy_text("a\tb\x01"
                                         "c\x7f\u0080\u009f\u00a0\u4ee3\u0100"),
              "a bc\u00a0\u4ee3\u0100");
    EXPECT_EQ(with(1u, "\u00a0127.0.0.1:7890\u3000"), plus_builtins({"http://127.0.0.1:7890"}));
    // With the flag at 0 the server text is ignored, and the saved URL heads the list. The next
    // check shows that a saved URL keeps its upper-case scheme.
    EXPECT_EQ(with(0u, "127.0.0.1:7890", "http://localhost:7890"), plus_builtins({"http://localhost:7890"}));
    EXPECT_EQ(with(std::nullopt, std::nullopt, "HTTP://127.0.0.1:10808"), plus_builtins({"HTTP://127.0.0.1:10808"}));
    EXPECT_EQ(collect_proxy_candidates(std::nullopt, std::nullopt), builtins);
    // With no Internet Settings key (the registry stand-in starts empty): only the built-in list.
    EXPECT_EQ(collect_proxy_candidates(std::nullopt), builtins);

    // The second argument is the scheme given to an entry that has none; an entry with its own
    // scheme keeps it. Blank text and a URL without a host give no entry.
    EXPECT_EQ(parse_system_proxy_entry("  ", "http"), std::nullopt);
    EXPECT_EQ(parse_system_proxy_entry("\u3000", "http"), std::nullopt);
    EXPECT_EQ(parse_system_proxy_entry(" socks5://h:1 ", "http"), "socks5://h:1");
    EXPECT_EQ(parse_system_proxy_entry("h:1", "socks5h"), "socks5h://h:1");
    EXPECT_EQ(parse_system_proxy_entry("http://:1", "http"), std::nullopt);
}

TEST(GlobalProxyHelpers, ProbeLocalPortsAndRecords) {
    StubServer listening([](httplib::Server&) {});
    auto open = static_cast<std::uint16_t>(listening.port());
    auto closed = static_cast<std::uint16_t>(unused_loopback_port());
    // The closed port yields nothing. The flag on the second row makes that one open port count as
    // both http and socks5, and the third row, without the flag, adds just its own type. That
    // makes three results, and the two equal socks5 ones are not merged.
    std::vector<LocalProxyPort> table{{closed, "http", true}, {open, "http", true}, {open, "socks5", false}};
    auto found = probe_local_proxy_ports(table);
    const std::string p = std::to_string(open);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], (DetectedLocalProxy{"http://127.0.0.1:" + p, "http", open}));
    EXPECT_EQ(found[1], (DetectedLocalProxy{"socks5://127.0.0.1:" + p, "socks5", open}));
    EXPECT_EQ(found[2], (DetectedLocalProxy{"socks5://127.0.0.1:" + p, "socks5", open}));
    EXPECT_EQ(quvix::to_json_compact(to_json(found[0])),
              R"({"url":"http://127.0.0.1:)" + p + R"(","proxyType":"http","port":)" + p + "}");
    // The comparison is on exact text, so key order and spelling matter, and an absent value is
    // written as null and not left out.
    EXPECT_EQ(quvix::to_json_compact(to_json(ProxyTestResult{false, 12, "boom"})),
              R"({"success":false,"latencyMs":12,"error":"boom"})");
    EXPECT_EQ(quvix::to_json_compact(to_json(ProxyTestResult{true, 3, std::nullopt})),
              R"({"success":true,"latencyMs":3,"error":null})");
    EXPECT_EQ(quvix::to_json_compact(to_json(UpstreamProxyStatus{})), R"({"enabled":false,"proxyUrl":null})");
}

TEST_F(GlobalProxyTest, SetAndGetSavedProxy) {
    ASSERT_TRUE(init_global_http_client(std::nullopt));
    ASSERT_TRUE(set_global_proxy_url(store, "  http://127.0.0.1:7890  "));
    EXPECT_EQ(*get_global_proxy_url(store), "http://127.0.0.1:7890");
    // The two places differ in form: the store returns the trimmed URL, while the client's record
    // keeps the text as it was given, spaces included.
    EXPECT_EQ(get_upstream_proxy_status(), (UpstreamProxyStatus{true, "  http://127.0.0.1:7890  "}));

    // An unsupported scheme is refused before the store is touched, so the earlier URL is still
    // saved afterwards.
    auto bad = set_global_proxy_url(store, "socks4://127.0.0.1:1080");
    ASSERT_FALSE(bad);
    EXPECT_EQ(
        bad.error().display(),
        "Invalid proxy scheme 'socks4' in URL 'socks4://127.0.0.1:1080'. Supported: http, https, socks5, socks5h");
    EXPECT_EQ(*get_global_proxy_url(store), "http://127.0.0.1:7890");

    // This URL is valid and it is the store that fails. The write has to succeed before the client
    // is changed; otherwise the client would use a proxy that is gone after a restart.
    store.fail_writes(true);
    auto failed = set_global_proxy_url(store, "http://127.0.0.1:1");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "数据库错误: settings table unavailable");
    EXPECT_EQ(read_global_proxy_url_record(), "  http://127.0.0.1:7890  "); // nothing applied
    store.fail_writes(false);

    ASSERT_TRUE(set_global_proxy_url(store, "http://127.0.0.1:7890"));
    ASSERT_TRUE(set_global_proxy_url(store, "\u3000")); // Unicode white space alone is blank
    EXPECT_EQ(*get_global_proxy_url(store), std::nullopt);
    ASSERT_TRUE(set_global_proxy_url(store, "   "));
    EXPECT_EQ(*get_global_proxy_url(store), std::nullopt);
    EXPECT_EQ(get_upstream_proxy_status(), (UpstreamProxyStatus{false, std::nullopt}));

    // A failed read comes back as an error and is not mistaken for having no proxy.
    store.fail_reads(true);
    EXPECT_EQ(get_global_proxy_url(store).error().display(), "数据库错误: settings table unavailable");
}

// The received line says whether the URL may carry credentials (an "@" in an http:// or socks
// URL; https:// URLs are never flagged), and clearing the proxy says "direct connection".
TEST_F(GlobalProxyTest, SavingLogsTheCredentialFlagAndTheDirectConnection) {
    ASSERT_TRUE(init_global_http_client(std::nullopt));
    struct Case {
        const char* url;
        bool has_auth;
    };
    const Case cases[] = {
        {"http://u:p@127.0.0.1:7890", true},      {"socks5://u:p@127.0.0.1:1080", true},
        {"https://u:p@proxy.example:443", false}, {"https://proxy.example:443", false},
        {"http://127.0.0.1:7890", false},
    };
    for (const auto& c : cases) {
        // A new capture for each URL keeps a line logged for an earlier one from satisfying the
        // check. For the first case the line holds length=25 and has_auth=true; the URL itself is
        // not part of it.
        quvix::test::TargetLogCapture log("quvix_lib::commands::global_proxy");
        ASSERT_TRUE(set_global_proxy_url(store, c.url)) << c.url;
        EXPECT_TRUE(log.has(fmt::format("debug [GlobalProxy] [GP-011] Received URL: length={}, has_auth={}",
                                        std::string_view(c.url).size(), c.has_auth)))
            << c.url;
    }
    quvix::test::TargetLogCapture log("quvix_lib::commands::global_proxy");
    ASSERT_TRUE(set_global_proxy_url(store, " \t "));
    EXPECT_TRUE(log.has("info [GlobalProxy] [GP-009] Configuration updated: direct connection"));
    // A blank URL has to clear both the saved value and the one in force.
    EXPECT_EQ(*store.read_global_proxy_url(), std::nullopt);
    EXPECT_EQ(read_global_proxy_url_record(), std::nullopt);
}

TEST_F(GlobalProxyTest, TestProxyUrl) {
    // Text that cannot be used as a proxy URL is an error of the call. A well-formed URL whose
    // proxy does not work is a successful call with success set to false, as with the dead proxy
    // below.
    EXPECT_EQ(test_proxy_url("  ").error().display(), "Proxy URL is empty");
    EXPECT_EQ(test_proxy_url("\u3000\u00a0").error().display(), "Proxy URL is empty");
    EXPECT_EQ(test_proxy_url("127.0.0.1:7890").error().display(), "Invalid proxy URL: relative URL without a base");

    HttpProxy proxy;
    ScopedVendorEndpoints endpoints([&] {
        VendorEndpoints e;
        // The order matters: the target that answers 404 comes first, so it is the one that
        // decides the result.
        e.proxy_test_targets = {vendor_base() + "/missing", vendor_base() + "/api/status"};
        return e;
    }());
    auto ok = test_proxy_url("http://127.0.0.1:" + std::to_string(proxy.port()));
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->success); // a 404 from the first target still proves the proxy works
    EXPECT_EQ(ok->error, std::nullopt);
    // A single recorded target means that the 404 settled the test and the second address was not
    // tried.
    ASSERT_EQ(proxy.targets().size(), 1u);
    EXPECT_EQ(proxy.targets()[0], "status.vendor.example:" + std::to_string(vendor.port()));

    auto down = test_proxy_url(dead_proxy());
    ASSERT_TRUE(down);
    EXPECT_FALSE(down->success);
    ASSERT_TRUE(down->error);
    EXPECT_FALSE(down->error->empty());
    EXPECT_EQ(read_global_proxy_url_record(), std::nullopt); // testing applies nothing
}

TEST_F(GlobalProxyTest, StartupStep) {
    // A saved remote proxy is applied at once and no detection runs.
    ASSERT_TRUE(store.write_global_proxy_url("http://proxy.corp.example:3128"));
    // The result tells the caller whether detection still has to run: false for the remote proxy
    // here, true for the local and the unusable values below.
    EXPECT_FALSE(apply_saved_proxy_at_startup(store));
    EXPECT_EQ(read_global_proxy_url_record(), "http://proxy.corp.example:3128");

    // A saved local proxy waits for the detection task.
    reset_global_http_client_for_testing();
    ASSERT_TRUE(store.write_global_proxy_url("http://localhost:7890"));
    EXPECT_TRUE(apply_saved_proxy_at_startup(store));
    // The store and the client differ on purpose at this point: the address stays saved, but no
    // request uses it until detection has found that it answers.
    EXPECT_EQ(read_global_proxy_url_record(), std::nullopt);
    EXPECT_EQ(*store.read_global_proxy_url(), "http://localhost:7890");

    // An unusable saved value is cleared and the client starts direct.
    reset_global_http_client_for_testing();
    // Written straight to the store, because set_global_proxy_url would refuse this scheme.
    ASSERT_TRUE(store.write_global_proxy_url("socks4://10.0.0.1:1080"));
    EXPECT_TRUE(apply_saved_proxy_at_startup(store));
    EXPECT_EQ(*store.read_global_proxy_url(), std::nullopt);
    EXPECT_EQ(read_global_proxy_url_record(), std::nullopt);
    EXPECT_EQ(get_shared_http_client().options().proxy_mode, ProxyMode::System);
}

TEST_F(GlobalProxyTest, DetectionSavesAndAppliesAReachableCandidate) {
    HttpProxy proxy;
    ScopedVendorEndpoints endpoints([&] {
        VendorEndpoints e;
        // The detection probe asks for the status path under this base, which leads to the stub
        // server through the candidate being tried.
        e.managed_service_base = vendor_base();
        return e;
    }());
    const std::string good = "http://127.0.0.1:" + std::to_string(proxy.port());
    ASSERT_TRUE(store.write_global_proxy_url(good));
    ASSERT_TRUE(apply_saved_proxy_at_startup(store));
    std::optional<std::string> passed_saved;
    quvix::test::TargetLogCapture log("quvix_lib::commands::global_proxy");
    // The callback takes the place of the usual candidate list, so the ports and settings of the
    // machine running the test play no part. It receives the saved URL and returns what to probe.
    // The dead address comes first, so detection has to get past a failure to reach the good one.
    detect_local_proxy_at_startup(store, [&](std::optional<std::string_view> saved) {
        // Copied into a string, because the view is sure to be valid only during the call.
        passed_saved = saved ? std::optional<std::string>(std::string(*saved)) : std::nullopt;
        return std::vector<std::string>{dead_proxy(), std::string(*saved)};
    });
    // The saved address answered again: said as such.
    EXPECT_TRUE(log.has("info [GlobalProxy] Auto-detected and enabled local proxy " + mask_proxy_url(good) +
                        " (validated saved address)"));
    EXPECT_EQ(passed_saved, good);
    EXPECT_EQ(*store.read_global_proxy_url(), good);
    EXPECT_EQ(read_global_proxy_url_record(), good);
    // The proxy saw a request for the vendor's host, so the candidate was accepted after carrying
    // real traffic and not merely for having an open port.
    ASSERT_FALSE(proxy.targets().empty());
    EXPECT_EQ(proxy.targets()[0], "status.vendor.example:" + std::to_string(vendor.port()));
}

TEST_F(GlobalProxyTest, DetectionClearsAStaleLocalProxyUnlessTheUserChangedIt) {
    ScopedVendorEndpoints endpoints([&] {
        VendorEndpoints e;
        e.managed_service_base = vendor_base();
        return e;
    }());
    const std::string stale = dead_proxy();
    ASSERT_TRUE(store.write_global_proxy_url(stale));
    ASSERT_TRUE(init_global_http_client(std::nullopt));
    // The only candidate is the saved address itself and it does not answer, so the saved value is
    // removed and the client is left without a proxy.
    detect_local_proxy_at_startup(store, [&](auto) { return std::vector<std::string>{stale}; });
    EXPECT_EQ(*store.read_global_proxy_url(), std::nullopt);
    EXPECT_EQ(read_global_proxy_url_record(), std::nullopt);

    // The user saves a proxy while the task probes: the task leaves it alone.
    ASSERT_TRUE(store.write_global_proxy_url(stale));
    // The callback runs after the task has read the saved URL and before it acts on the probes, so
    // a write here falls in between. The task may clear the value only if the store still holds
    // what it read at the start.
    detect_local_proxy_at_startup(store, [&](auto) {
        (void)store.write_global_proxy_url("http://proxy.corp.example:3128");
        return std::vector<std::string>{stale};
    });
    EXPECT_EQ(*store.read_global_proxy_url(), "http://proxy.corp.example:3128");

    // A saved remote proxy stops the task before it probes anything.
    bool asked = false;
    // This step relies on the remote URL that the step before it left in the store.
    detect_local_proxy_at_startup(store, [&](auto) {
        asked = true;
        return std::vector<std::string>{};
    });
    EXPECT_FALSE(asked);
}

TEST(GlobalProxyHelpers, CandidatesFromTheRegistry) {
    quvix::platform::MemoryRegistry registry;
    quvix::platform::testing::ScopedRegistryOverride use(registry);
    using quvix::platform::RegistryHive;
    using quvix::platform::RegistryValue;
    using quvix::platform::RegistryValueType;
    // A DWORD is stored with its lowest byte first, so these four bytes read as 1. The explicit
    // length is needed because the string would otherwise end at the first zero byte.
    registry.put(RegistryHive::CurrentUser, kInternetSettingsKey, "ProxyEnable",
                 RegistryValue{RegistryValueType::Dword, std::string("\x01\x00\x00\x00", 4)});
    registry.put(RegistryHive::CurrentUser, kInternetSettingsKey, "ProxyServer",
                 RegistryValue::string("http=127.0.0.1:7890;socks=127.0.0.1:7891"));
    auto read = read_internet_settings_proxy();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->proxy_enable, 1u);
    // No override value was put in the registry, and a missing value reads as empty without
    // failing the whole read.
    EXPECT_EQ(read->proxy_override, std::nullopt);
    auto candidates = collect_proxy_candidates(std::nullopt);
    // The built-in candidates follow the two from the registry, so the size is only bounded from
    // below.
    ASSERT_GE(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], "http://127.0.0.1:7890");
    EXPECT_EQ(candidates[1], "socks5h://127.0.0.1:7891");

    // ProxyEnable off, or stored as a string: no system entries.
    registry.put(RegistryHive::CurrentUser, kInternetSettingsKey, "ProxyEnable", RegistryValue::string("1"));
    // ProxyServer is still set here, so a list equal to the built-in one shows that the server
    // text is ignored.
    EXPECT_EQ(collect_proxy_candidates(std::nullopt), built_in_proxy_candidates());
}
