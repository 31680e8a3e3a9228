// Antigravity's Google accounts through the bridge of the real executable on a throwaway home,
// the host standing in for macOS, its keychain a folder of that home and Google the vendor
// stub's routes (hosted here, steered with the stub program's commands): the browser sign-in,
// the quota, the switch into the client's keychain entry, an expired refresh, and logs that
// never carry a token or the client secret.

#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <thread>

#include "core/codec/json.h"
#include "helpers/vendor_stub/vendor_stub.h"
#include "network/signin_stub_servers.h"
#include "services/agy_account/google_fixture.h"
#include "shell/child_under_test.h"

namespace quvix::services::signin::agy {
namespace {

namespace sh = test::shell;

class AgyBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::vendor_stub::add_google_routes(m_stub, m_control);
        sh::write_file(
            m_home.path() / ".quvix" / "settings.json",
            R"({"agyGoogleClientId":"agy-client.apps.example.test","agyGoogleClientSecret":"agy-bridge-secret"})");
        const std::string env = "QUVIX_TEST_HOME=" + sh::shell_quote(m_home.path().string()) +
                                " SSL_CERT_FILE=" + sh::shell_quote(m_stub.cert_path()) +
                                " QUVIX_TEST_SIGNIN_STUB=" + sh::shell_quote(m_stub.origin()) +
                                " QUVIX_TEST_AGY_HOST=macos QUVIX_TEST_CLIENT_KEYCHAIN=" +
                                sh::shell_quote((m_home.path() / "keychain").string());
        std::filesystem::create_directories(m_home.path() / "keychain");
        m_child = std::make_unique<sh::ChildUnderTest>(env, sh::quvixhub_exe(), "--headless --port 0",
                                                       (m_home.path() / "stderr.txt").string());
        auto ready = m_child->wait_for_line("QuvixHub ready: ", std::chrono::seconds(20));
        ASSERT_TRUE(ready) << "no ready line";
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*ready, m,
                                     std::regex(R"(QuvixHub ready: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))")));
        m_port = static_cast<std::uint16_t>(std::stoi(m[1]));
        m_token = m[2];
    }
    void TearDown() override {
        if (!m_child) return;
        m_child->signal("TERM");
        m_child->wait_exit(std::chrono::seconds(20));
    }

    std::pair<int, Json> call(const std::string& command, const Json& args) {
        httplib::Client cli("127.0.0.1", m_port);
        cli.set_read_timeout(std::chrono::seconds(60));
        auto res = cli.Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + m_token}}, args.dump(),
                            "application/json");
        if (!res) return {0, Json()};
        auto body = parse_json(res->body);
        return {res->status, body ? *body : Json(res->body)};
    }
    void control(const std::string& command) { ASSERT_EQ(m_control.apply(command), "ok"); }

    sh::ScratchDir m_home{"quvix-agy-bridge-home"};
    testing::SigninStub m_stub{m_home.path().string()};
    testing::vendor_stub::StubControl m_control;
    std::unique_ptr<sh::ChildUnderTest> m_child;
    std::uint16_t m_port = 0;
    std::string m_token;
};

TEST_F(AgyBridge, SignInQuotaSwitchAndAnExpiredRefreshOnTheMacosStandIn) {
    const Json provider{{"authProvider", "agy_oauth"}};
    auto [started_status, started] = call("auth_start_login", provider);
    ASSERT_EQ(started_status, 200) << started.dump();
    const std::string url = started["verification_uri"].get<std::string>();
    const std::string state = started["device_code"].get<std::string>();
    EXPECT_TRUE(url.starts_with(m_stub.origin() + "/google/o/oauth2/v2/auth?")) << url;
    EXPECT_EQ(started["expires_in"], 600);
    const auto port = test::agy_callback_port(url);

    // The browser: a foreign state is refused and changes nothing, then the real redirect.
    EXPECT_TRUE(test::agy_get(port, "/oauth-callback?state=" + std::string(32, 'a') + "&code=x")
                    .starts_with("HTTP/1.1 400 Bad Request"));
    auto [pending_status, pending] =
        call("auth_poll_for_account", {{"authProvider", "agy_oauth"}, {"deviceCode", state}});
    EXPECT_EQ(pending_status, 200);
    EXPECT_TRUE(pending.is_null()) << pending.dump();
    EXPECT_TRUE(
        test::agy_get(port, "/oauth-callback?state=" + state + "&code=4%2Fbridge").starts_with("HTTP/1.1 200 OK"));
    Json account;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         account.is_null() && std::chrono::steady_clock::now() < deadline;) {
        auto [status, body] = call("auth_poll_for_account", {{"authProvider", "agy_oauth"}, {"deviceCode", state}});
        ASSERT_EQ(status, 200) << body.dump();
        account = body;
        if (account.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(account.is_object()) << account.dump();
    EXPECT_EQ(account["id"], "g-ada");
    EXPECT_EQ(account["login"], "ada@gmail.example.test");
    EXPECT_EQ(account["is_default"], false);
    auto [again_status, again] = call("auth_poll_for_account", {{"authProvider", "agy_oauth"}, {"deviceCode", state}});
    EXPECT_NE(again_status, 200);
    EXPECT_NE(again.dump().find("这次登录已结束，请重新添加账号"), std::string::npos) << again.dump();

    // The quota from Cloud Code.
    auto [quota_status, quota] = call("agy_account_quota", {{"accountId", "g-ada"}});
    ASSERT_EQ(quota_status, 200) << quota.dump();
    EXPECT_EQ(quota["success"], true) << quota.dump();
    EXPECT_EQ(quota["tool"], "agy");
    EXPECT_EQ(quota["planName"], "Paid");
    ASSERT_EQ(quota["tiers"].size(), 2u);
    EXPECT_EQ(quota["tiers"][0]["name"], "agy_gemini_five_hour");

    // The switch writes the client's keychain entry in the client's own form.
    auto [switch_status, switched] =
        call("auth_set_default_account", {{"authProvider", "agy_oauth"}, {"accountId", "g-ada"}});
    ASSERT_EQ(switch_status, 200) << switched.dump();
    const std::string entry = sh::read_file(m_home.path() / "keychain" / "gemini.antigravity");
    EXPECT_TRUE(entry.starts_with("go-keyring-base64:")) << entry.substr(0, 30);
    auto [status_status, status] = call("auth_get_status", provider);
    ASSERT_EQ(status_status, 200);
    EXPECT_EQ(status["default_account_id"], "g-ada") << status.dump();

    // Google refuses the token and then the refresh: the quota says the sign-in expired.
    control("next google assist unauthorized");
    control("deny google");
    auto [expired_status, expired] = call("agy_account_quota", {{"accountId", "g-ada"}});
    ASSERT_EQ(expired_status, 200) << expired.dump();
    EXPECT_EQ(expired["success"], false);
    EXPECT_EQ(expired["credentialStatus"], "expired");
    EXPECT_EQ(expired["error"], "Antigravity sign-in expired");
    auto [listed_status, listed] = call("auth_list_accounts", provider);
    ASSERT_EQ(listed_status, 200);
    EXPECT_EQ(listed.at(0)["requires_reauth"], true) << listed.dump();

    // Bad arguments, and a cancel of nothing.
    EXPECT_NE(call("agy_account_quota", {{"accountId", 5}}).first, 200);
    auto [cancel_status, cancelled] = call("auth_cancel_login", {{"authProvider", "agy_oauth"}, {"deviceCode", state}});
    EXPECT_EQ(cancel_status, 200);
    EXPECT_EQ(cancelled, false);

    // No token, code or secret in the logs.
    m_child->signal("TERM");
    m_child->wait_exit(std::chrono::seconds(20));
    m_child.reset();
    std::string logs;
    for (const auto& e : std::filesystem::recursive_directory_iterator(m_home.path() / ".quvix" / "logs"))
        if (e.is_regular_file()) logs += sh::read_file(e.path());
    logs += sh::read_file(m_home.path() / "stderr.txt");
    ASSERT_FALSE(logs.empty());
    for (const char* secret : {"g-rt-", "g-at-", "agy-bridge-secret", "4/bridge", "4%2Fbridge"})
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}

} // namespace
} // namespace quvix::services::signin::agy
