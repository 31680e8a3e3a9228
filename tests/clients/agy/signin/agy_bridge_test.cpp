// Antigravity's Google accounts through the bridge of the real executable on a throwaway home,
// the host standing in for macOS, its keychain a folder of that home and Google the vendor
// stub's routes (hosted here, steered with the stub program's commands): the browser sign-in,
// the quota, the switch into the client's keychain entry, an expired refresh, and logs that
// never carry a token or the client secret.

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

#include <thread>

#include "clients/agy/signin/google_fixture.h"
#include "core/codec/json.h"
#include "helpers/vendor_stub/vendor_stub.h"
#include "network/signin_stub_servers.h"
#include "shell/child_under_test.h"
#include "support/machine_commands.h"
#include "support/pattern.h"

namespace quvix::clients::agy::signin {
namespace {

namespace sh = test::shell;

class AgyBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::vendor_stub::add_google_routes(m_stub, m_control);
        sh::write_file(
            m_home.path() / ".quvix" / "settings.json",
            R"({"agyGoogleClientId":"agy-client.apps.example.test","agyGoogleClientSecret":"agy-bridge-secret"})");
        prepare();
        const std::string env =
            "QUVIX_TEST_HOME=" + sh::shell_quote(m_home.path().string()) +
            " SSL_CERT_FILE=" + sh::shell_quote(m_stub.cert_path()) +
            " QUVIX_TEST_SIGNIN_STUB=" + sh::shell_quote(m_stub.origin()) +
            (macos_stand_in() ? " QUVIX_TEST_AGY_HOST=macos" : "") +
            " QUVIX_TEST_CLIENT_KEYCHAIN=" + sh::shell_quote((m_home.path() / "keychain").string()) + extra_env();
        std::filesystem::create_directories(m_home.path() / "keychain");
        m_child = std::make_unique<sh::ChildUnderTest>(env, sh::quvixhub_exe(), "--headless --port 0",
                                                       (m_home.path() / "stderr.txt").string());
        auto ready = m_child->wait_for_line("QuvixHub ready: ", std::chrono::seconds(20));
        ASSERT_TRUE(ready) << "no ready line";
        const auto m =
            quvix::test::Pattern(R"(QuvixHub ready: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))").match(*ready);
        ASSERT_TRUE(m);
        m_port = static_cast<std::uint16_t>(std::stoi((*m)[1]));
        m_token = (*m)[2];
    }
    // What a derived fixture adds before the program starts: files of the home, variables.
    virtual void prepare() {}
    virtual bool macos_stand_in() const { return true; }
    virtual std::string extra_env() const { return ""; }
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

// An official card bound to a stored Google account, and agy's own quota, through the bridge:
// two accounts seeded in the store (Bob's sign-in refused by Google once), a recording
// terminal and a fake agy first on PATH that reports the keychain entry it starts with, and
// fails its own usage report so that a quota from Cloud Code is told apart from it.
class AgyCardBridge : public AgyBridge {
  protected:
    std::filesystem::path bin() const { return m_home.path() / "fake-bin"; }
    std::filesystem::path report() const { return m_home.path() / "agy.report"; }
    std::filesystem::path done() const { return m_home.path() / "terminal.done"; }
    std::filesystem::path entry() const { return m_home.path() / "keychain" / "gemini.antigravity"; }

    void prepare() override {
        const auto account = [](const std::string& sub, bool reauth) {
            return Json{{"sub", sub},
                        {"email", sub.substr(2) + "@gmail.example.test"},
                        {"credential",
                         {{"token",
                           {{"access_token", "g-at-seed-" + sub},
                            {"token_type", "Bearer"},
                            {"refresh_token", "g-rt-seed-" + sub},
                            {"expiry", "2099-01-01T00:00:00Z"}}},
                          {"auth_method", "consumer"}}},
                        {"authenticated_at", 1700000000},
                        {"requires_reauth", reauth}};
        };
        const Json store{{"version", 1},
                         {"accounts", {{"g-ada", account("g-ada", false)}, {"g-bob", account("g-bob", true)}}}};
        sh::write_file(m_home.path() / ".quvix" / "agy_accounts.json", store.dump(2));
        std::filesystem::create_directories(m_home.path() / "tmp");
        write_program("x-terminal-emulator", "printf '%s\\n' \"$@\" > '" + (m_home.path() / "terminal.args").string() +
                                                 "'\nshift\n\"$@\"\necho $? > '" + done().string() + ".tmp'; mv '" +
                                                 done().string() + ".tmp' '" + done().string() + "'\n");
        write_program("agy", "case \"$1\" in\n"
                             "  --version) echo 'antigravity v1.12.3 (build t)'; exit 0 ;;\n"
                             "  --print) exit 3 ;;\n"
                             "esac\n"
                             "{ printf 'entry=%s\\n' \"$(cat '" +
                                 entry().string() +
                                 "' 2>/dev/null)\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; } > '" +
                                 report().string() + "'\n");
    }
    std::string extra_env() const override {
        return " PATH=" + sh::shell_quote(bin().string() + ":" + quvix::test::machine_commands_dir().string()) +
               " DISPLAY=:quvix-test" + " TMPDIR=" + sh::shell_quote((m_home.path() / "tmp").string());
    }
    void write_program(const std::string& name, const std::string& body) const {
        sh::write_file(bin() / name, "#!/bin/sh\n" + body);
        ::chmod((bin() / name).c_str(), 0700);
    }
    void add_official_card(const std::string& id, const std::optional<std::string>& account) {
        Json provider{{"id", id}, {"name", id + " card"}, {"category", "official"}, {"settingsConfig", Json::object()}};
        if (account)
            provider["meta"] = {
                {"authBinding",
                 {{"source", "managed_account"}, {"authProvider", "agy_oauth"}, {"accountId", *account}}}};
        auto [status, body] = call("add_provider", {{"app", "agy"}, {"provider", provider}});
        ASSERT_EQ(status, 200) << body.dump();
    }
    // Waits for the detached terminal's run to end.
    bool terminal_finished() const {
        for (int i = 0; i < 1500 && !std::filesystem::exists(done()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::filesystem::exists(done());
    }
    std::string logs() {
        m_child->signal("TERM");
        m_child->wait_exit(std::chrono::seconds(20));
        m_child.reset();
        std::string text;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_home.path() / ".quvix" / "logs"))
            if (e.is_regular_file()) text += sh::read_file(e.path());
        return text + sh::read_file(m_home.path() / "stderr.txt");
    }
};

TEST_F(AgyCardBridge, ABoundCardSwitchesAgyBeforeItsTerminalAndAFailedSwitchOpensNothing) {
    // Signed out: agy's quota is its own report, which this agy refuses.
    auto [cli_status, cli_quota] = call("get_subscription_quota", {{"tool", "agy"}});
    ASSERT_EQ(cli_status, 200) << cli_quota.dump();
    EXPECT_EQ(cli_quota["success"], false);
    EXPECT_EQ(cli_quota["error"], "Antigravity did not return quota. Sign in with agy and try again.");

    // Refused switches: nothing is started and the keychain is untouched.
    add_official_card("bob", "g-bob");
    add_official_card("gone", "g-gone");
    const struct {
        const char* card;
        const char* error;
    } refusals[] = {
        {"bob", "这个账号的登录已失效，请重新添加 (This account's sign-in has expired. Add it again.)"},
        {"gone", "找不到这个 Antigravity 账号: g-gone"},
    };
    for (const auto& r : refusals) {
        auto [status, body] = call("open_provider_terminal", {{"app", "agy"}, {"providerId", r.card}});
        EXPECT_NE(status, 200) << r.card;
        EXPECT_EQ(body, Json(r.error)) << body.dump();
    }
    EXPECT_FALSE(std::filesystem::exists(m_home.path() / "terminal.args"));
    EXPECT_FALSE(std::filesystem::exists(entry()));

    // Ada's card: agy starts already signed in as Ada.
    add_official_card("ada", "g-ada");
    auto [opened_status, opened] = call("open_provider_terminal", {{"app", "agy"}, {"providerId", "ada"}});
    ASSERT_EQ(opened_status, 200) << opened.dump();
    ASSERT_TRUE(terminal_finished());
    const std::string report_text = sh::read_file(report());
    EXPECT_TRUE(report_text.starts_with("entry=go-keyring-base64:")) << report_text;
    EXPECT_EQ(report_text.find("arg="), std::string::npos) << report_text;
    auto [status_status, status] = call("auth_get_status", {{"authProvider", "agy_oauth"}});
    ASSERT_EQ(status_status, 200);
    EXPECT_EQ(status["default_account_id"], "g-ada") << status.dump();

    // agy's quota is now its current account's, from Cloud Code.
    auto [quota_status, quota] = call("get_subscription_quota", {{"tool", "agy"}});
    ASSERT_EQ(quota_status, 200) << quota.dump();
    EXPECT_EQ(quota["success"], true) << quota.dump();
    EXPECT_EQ(quota["tool"], "agy");
    EXPECT_EQ(quota["planName"], "Paid");
    ASSERT_EQ(quota["tiers"].size(), 2u) << quota.dump();

    // A card without a binding leaves agy's sign-in alone.
    add_official_card("follow", std::nullopt);
    const std::string before = sh::read_file(entry());
    std::filesystem::remove(done());
    auto [follow_status, follow] = call("open_provider_terminal", {{"app", "agy"}, {"providerId", "follow"}});
    ASSERT_EQ(follow_status, 200) << follow.dump();
    ASSERT_TRUE(terminal_finished());
    EXPECT_EQ(sh::read_file(entry()), before);
    EXPECT_TRUE(std::filesystem::is_empty(m_home.path() / "tmp"));
    EXPECT_NE(logs().find("[AgyAccount] 已切换 agy 登录"), std::string::npos);
}

// Off macOS the card's binding is ignored with an information line and agy starts as it is;
// its quota is its own report whatever the keychain holds.
class AgyCardBridgeOffMacos : public AgyCardBridge {
  protected:
    bool macos_stand_in() const override { return false; }
};

TEST_F(AgyCardBridgeOffMacos, TheBindingIsIgnoredAndLogged) {
    add_official_card("ada", "g-ada");
    auto [opened_status, opened] = call("open_provider_terminal", {{"app", "agy"}, {"providerId", "ada"}});
    ASSERT_EQ(opened_status, 200) << opened.dump();
    ASSERT_TRUE(terminal_finished());
    EXPECT_EQ(sh::read_file(report()), "entry=\n");
    EXPECT_FALSE(std::filesystem::exists(entry()));
    auto [quota_status, quota] = call("get_subscription_quota", {{"tool", "agy"}});
    ASSERT_EQ(quota_status, 200) << quota.dump();
    EXPECT_EQ(quota["error"], "Antigravity did not return quota. Sign in with agy and try again.");
    EXPECT_NE(logs().find("[AgyAccount] 这个平台不能切号，忽略卡片绑定的账号"), std::string::npos);
}

} // namespace
} // namespace quvix::clients::agy::signin
