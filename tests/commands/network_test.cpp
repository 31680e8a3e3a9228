/*
 * Runs the network commands through the dispatcher inside the test process, without the HTTP
 * bridge. The fixture fills its own command table, and `call` turns the asynchronous responder
 * into a blocking answer that holds either the result or the error text. Collaborators such as the
 * proxy store and the provider source are handed to the application first, because the commands
 * look them up there. The global HTTP client is shared by the whole process, so it is reset before
 * and after each test. Local stub servers stand in for remote endpoints.
 */
#include "commands/network.h"

#include <gtest/gtest.h>

#include <future>

#include "app/dispatch.h"
#include "assembly/command_registry.h"
#include "network/global_proxy.h"
#include "network/loopback_servers.h"
#include "network/shared_client.h"
#include "network/shared_client_testing.h"
#include "services/stream_check.h"
#include "support/temp_home.h"

using namespace quvix;

namespace {

// `value` holds the command's result when `ok` is true and the error, usually a string, when it is
// false.
struct NetworkAnswer {
    bool ok = false;
    Json value;
};

class NetworkCommandsTest : public ::testing::Test {
  protected:
    // A proxy set by an earlier test would otherwise still be active in the shared client. The
    // stream check command is not registered here; the test that uses it adds it after supplying
    // its sources.
    void SetUp() override {
        network::reset_global_http_client_for_testing();
        commands::register_network_commands(table);
        commands::register_global_proxy_setting_commands(table);
    }
    void TearDown() override { network::reset_global_http_client_for_testing(); }

    // Dispatches one command and blocks until its responder has run. The promise sits behind a
    // shared pointer because it can only be moved, while the responder's callback may have to be
    // copyable. It can be fulfilled only once: a second answer would make `set_value` throw.
    NetworkAnswer call(const std::string& name, Json args) {
        auto promise = std::make_shared<std::promise<NetworkAnswer>>();
        auto fut = promise->get_future();
        app::CommandInvocation inv;
        inv.name = name;
        inv.payload = Payload::from_json(std::move(args));
        inv.responder = std::make_shared<app::CommandResponder>([promise](bool ok, Json v) {
            promise->set_value(NetworkAnswer{ok, std::move(v)});
        });
        EXPECT_TRUE(app::dispatch_command(table, app, std::move(inv))) << name;
        return fut.get();
    }

    // Declared before `app`, whose initialiser uses it; members are built in this order and
    // destroyed in reverse.
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table;
};

} // namespace

// The other tests use a table the fixture fills itself, so they would still pass if the
// application's table lacked one of these commands.
TEST_F(NetworkCommandsTest, RegisteredInTheApplicationTable) {
    auto full = assembly::build_command_table();
    for (const char* name :
         {"test_proxy_url", "scan_local_proxies", "get_upstream_proxy_status", "fetch_models_for_config",
          "test_api_endpoints", "get_global_proxy_url", "set_global_proxy_url", "stream_check_provider"})
        EXPECT_NE(full.find(name), nullptr) << name;
}

TEST_F(NetworkCommandsTest, ProxyCommands) {
    // Start-up detection would probe the well-known local proxy ports and ask the vendor
    // through whatever answers there: this run stays on the machine.
    test::TempHome home;
    // Has to be set before `start_network_at_startup` runs below.
    home.env().set("QUVIX_TEST_NO_OUTSIDE", "1");
    auto store = std::make_shared<network::InMemoryProxySettingStore>();
    // Registered under the interface type, which is the type the commands ask for, and before
    // start-up, which may read the saved proxy.
    app.manage<network::ProxySettingStore>(store);
    commands::start_network_at_startup(app);

    EXPECT_EQ(call("get_global_proxy_url", Json::object()).value, nullptr);
    // The blanks around the URL tell two values apart: the saved setting comes back trimmed, while
    // the status reports the URL as it was passed in.
    auto set = call("set_global_proxy_url", Json{{"url", " socks5h://127.0.0.1:1080 "}});
    EXPECT_TRUE(set.ok);
    EXPECT_EQ(set.value, nullptr);
    EXPECT_EQ(call("get_global_proxy_url", Json::object()).value, "socks5h://127.0.0.1:1080");
    EXPECT_EQ(call("get_upstream_proxy_status", Json::object()).value,
              Json::parse(R"({"enabled":true,"proxyUrl":" socks5h://127.0.0.1:1080 "})"));

    auto bad = call("set_global_proxy_url", Json{{"url", "ftp://127.0.0.1:21"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value,
              "Invalid proxy scheme 'ftp' in URL 'ftp://127.0.0.1'. Supported: http, https, socks5, socks5h");
    // A missing key is refused while the arguments are decoded, so the text names both the
    // argument and the command.
    auto missing = call("set_global_proxy_url", Json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(
        missing.value,
        "invalid args `url` for command `set_global_proxy_url`: command set_global_proxy_url missing required key url");

    auto empty = call("test_proxy_url", Json{{"url", ""}});
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.value, "Proxy URL is empty");
    // An argument the command does not know is ignored. Only the shape of the answer is checked,
    // since the proxies found depend on the machine.
    EXPECT_TRUE(call("scan_local_proxies", Json{{"ignored", 1}}).value.is_array());
}

TEST_F(NetworkCommandsTest, ModelFetchAndSpeedTest) {
    quvix::testing::StubServer stub([](httplib::Server& s) {
        s.Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"data":[{"id":"m1","owned_by":"o"}]})", "application/json");
        });
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(stub.port());
    auto models = call("fetch_models_for_config",
                       Json{{"baseUrl", base}, {"apiKey", "k"}, {"requestHeaders", Json{{"X-Team", "t"}}}});
    ASSERT_TRUE(models.ok) << models.value;
    EXPECT_EQ(models.value, Json::parse(R"([{"id":"m1","ownedBy":"o"}])"));

    // An empty key counts as no key, and without request headers the command is refused.
    auto no_key = call("fetch_models_for_config", Json{{"baseUrl", base}, {"apiKey", ""}});
    EXPECT_FALSE(no_key.ok);
    EXPECT_EQ(no_key.value, "API Key or request headers are required to fetch models");
    // The string "yes" is not converted to a boolean; the error names the type it got and the one
    // it expected.
    auto wrong = call("fetch_models_for_config", Json{{"baseUrl", base}, {"apiKey", "k"}, {"isFullUrl", "yes"}});
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.value, "invalid args `isFullUrl` for command `fetch_models_for_config`: invalid type: string "
                           "\"yes\", expected a boolean");

    // As the bridge delivers it: numbers parsed from text.
    Json speed_args = Json::parse(R"({"timeoutSecs":2})");
    // The second URL is blank. It fails alone: the command still succeeds and answers with two
    // entries in the order sent, the first with a status and the second with an error.
    speed_args["urls"] = Json::array({base + "/v1/models", " "});
    auto speed = call("test_api_endpoints", speed_args);
    ASSERT_TRUE(speed.ok) << speed.value;
    ASSERT_EQ(speed.value.size(), 2u);
    EXPECT_EQ(speed.value[0]["status"], 200);
    EXPECT_EQ(speed.value[1]["error"], "URL 不能为空");
    EXPECT_EQ(call("test_api_endpoints", Json{{"urls", Json::array()}}).value, Json::array());
}

TEST_F(NetworkCommandsTest, StreamCheckCommandAnswersWithTheRecord) {
    struct Sources final : services::stream_check::StreamCheckSources {
        std::string base;
        Result<std::optional<services::stream_check::ProviderView>> find_provider(AppType,
                                                                                  std::string_view id) override {
            if (id != "p") return std::optional<services::stream_check::ProviderView>{};
            return std::optional<services::stream_check::ProviderView>(
                {"p", "custom", Json{{"env", {{"ANTHROPIC_BASE_URL", base}}}}, Json::object()});
        }
        std::string copilot_api_endpoint(const services::stream_check::ProviderView&) override { return {}; }
    };
    quvix::testing::StubServer stub([](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
    });
    auto sources = std::make_shared<Sources>();
    // The stub's port is known only once it runs, so the address is filled in here, before the
    // first lookup.
    sources->base = stub.url("/");
    app.manage<services::stream_check::StreamCheckSources>(sources);
    commands::register_stream_check_command(table);

    auto ok = call("stream_check_provider", Json{{"appType", "claude"}, {"providerId", "p"}});
    ASSERT_TRUE(ok.ok) << ok.value;
    EXPECT_EQ(ok.value["status"], "operational");
    EXPECT_EQ(ok.value["httpStatus"], 401);
    auto missing = call("stream_check_provider", Json{{"appType", "claude"}, {"providerId", "x"}});
    EXPECT_EQ(missing.value, "供应商 x 不存在");
    // The app is read by its JSON names alone: Claude Desktop's two older spellings are
    // taken, other letter case and the name parser's aliases are refused before the check runs.
    EXPECT_EQ(call("stream_check_provider", Json{{"appType", "claude_desktop"}, {"providerId", "x"}}).value,
              "供应商 x 不存在");
    // The id "p" exists, so each refusal can only come from the app name. The empty string is
    // refused like an unknown name, not taken as a default.
    for (const char* other : {"Claude", "grok", "oh-my-pi", ""}) {
        auto refused = call("stream_check_provider", Json{{"appType", other}, {"providerId", "p"}});
        EXPECT_FALSE(refused.ok) << other;
        // Only the beginning is compared, so accepted names added after `codex` do not break the
        // test.
        EXPECT_TRUE(refused.value.get<std::string>().starts_with(
            std::string("invalid args `appType` for command `stream_check_provider`: unknown variant `") + other +
            "`, expected one of `claude`, `claude-desktop`, `claudeDesktop`, `claude_desktop`, `codex`"))
            << refused.value;
    }
}
