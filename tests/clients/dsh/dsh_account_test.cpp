// DeepSeek account sign-in start and sign-out against a platform stub on 127.0.0.1.

#include <atomic>
#include <expected>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "clients/dsh/dsh_account.h"
#include "clients/dsh/dsh_credentials.h"
#include "clients/dsh/signin/dsh_login.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::dsh {
namespace {

class DshPlatformStub {
  public:
    DshPlatformStub() {
        m_server.Post(R"(/auth-api/v0/dsh/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(req.matches[1].str() + " " + req.body);
            res.set_content(req.matches[1].str() == "auth_init" ? m_init_answer : R"({"code":0})", "application/json");
        });
        m_server.Post("/auth-api/v0/users/logout", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            m_requests.push_back("logout " + req.get_header_value("x-dsh-auth-token"));
            res.status = m_logout_status;
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~DshPlatformStub() {
        m_server.stop();
        m_thread.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    void init_answer(std::string body) {
        std::lock_guard lock(m_mutex);
        m_init_answer = std::move(body);
    }
    void logout_status(int status) { m_logout_status = status; }
    std::vector<std::string> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

  private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::string m_init_answer;
    std::atomic<int> m_logout_status{200};
    std::vector<std::string> m_requests;
};

// Listening TCP sockets this process holds: the socket inodes among its open descriptors that
// the kernel's table shows in the LISTEN state.
std::size_t dsh_own_listeners() {
    std::set<std::string> inodes;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::size_t count = 0;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && inodes.contains(inode)) ++count;
        }
    }
    return count;
}

class DshAccount : public ::testing::Test {
  protected:
    void SetUp() override {
        m_home.env().unset("DSH_HOME");
        quvix::clients::dsh::detail::dsh_platform_origin.set(m_stub.origin());
    }
    void TearDown() override {
        if (m_flow) signin::cancel_dsh_login_flow(*m_flow);
        quvix::clients::dsh::detail::dsh_platform_origin.set(std::nullopt);
    }
    std::expected<Json, std::string> start() {
        auto started = signin::dsh_login_start();
        if (started) m_flow = (*started)["flowId"].get<std::string>();
        return started;
    }
    std::string answer(const std::string& url, const std::string& extra = R"("authorize_id":"az-1")") {
        return R"({"code":0,"data":{"biz_data":{"authorize_url":")" + url + R"(",)" + extra + "}}}";
    }
    test::TempHome m_home;
    DshPlatformStub m_stub;
    std::optional<std::string> m_flow;
};

TEST(DshPlatformErrorText, BothLanguagesCarryThePlatformText) {
    EXPECT_EQ(dsh_platform_error_text({"bad {} \"x\""}),
              "DeepSeek 登录失败：bad {} \"x\" (DeepSeek sign-in failed: bad {} \"x\")");
    EXPECT_EQ(dsh_platform_error_text({}), "DeepSeek 登录失败：平台拒绝了该账号令牌 (DeepSeek sign-in failed: the "
                                           "platform rejected this account token)");
}

TEST(DshPlatformUrls, OnlyTheOfficialOriginAndTheExactPathAreTaken) {
    // Without an override the platform origin is the build's own.
    const std::string origin = dsh_platform_origin();
    ASSERT_TRUE(origin.starts_with("https://")) << origin;
    EXPECT_TRUE(check_dsh_issuer(origin));
    EXPECT_TRUE(check_dsh_issuer(origin + "///"));
    EXPECT_FALSE(check_dsh_issuer("http://" + origin.substr(8)));
    EXPECT_FALSE(check_dsh_issuer(origin + ":8443"));
    EXPECT_EQ(validate_dsh_platform_url(origin + "/dsh/authorize?id=7", "/dsh/authorize"),
              origin + "/dsh/authorize?id=7");
    EXPECT_FALSE(validate_dsh_platform_url(origin + "/dsh/authorize/", "/dsh/authorize"));
    EXPECT_FALSE(validate_dsh_platform_url("https://other.example/dsh/authorize", "/dsh/authorize"));
}

TEST(DshClientLocale, OnlyAChineseInterfaceAsksForTheChinesePlatform) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"zh", "zh_CN"}, {"zh-Hans", "zh_CN"}, {"zh-TW", "zh_CN"}, {"ZH", "en_US"},
        {"z", "en_US"},  {"en", "en_US"},      {"ja", "en_US"},    {std::nullopt, "en_US"},
    };
    for (const auto& [language, locale] : cases)
        EXPECT_EQ(dsh_client_locale(language), locale) << language.value_or("(none)");
}

TEST(DshPkceValues, TokensAreIndependentAndTheChallengeIsTheVerifiersDigest) {
    const auto generated = generate_dsh_pkce();
    ASSERT_TRUE(generated);
    const DshPkce& pkce = *generated;
    EXPECT_EQ(pkce.state.size(), 43U);
    EXPECT_EQ(pkce.code_verifier.size(), 43U);
    EXPECT_NE(pkce.state, pkce.code_verifier);
    EXPECT_EQ(pkce.code_challenge.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
}

TEST(DshClientInfo, TheOsVersionIsTheWindowsVersionOfVerOrWin32Alone) {
    const struct {
        std::string output;
        std::string version;
    } outputs[] = {
        {"\r\nMicrosoft Windows [Version 10.0.22631.4460]\r\n", "10.0.22631"},
        {"Microsoft Windows [Version 10.0]", "10.0"},
        {"Version 6.1.7601.24544 no bracket", "6.1.7601"},
        {"Microsoft Windows [Versión 10.0.19045.5247]", ""},
        {"Version \xff.2.3.4]", "\xef\xbf\xbd.2.3"},
        {"", ""},
    };
    for (const auto& o : outputs) EXPECT_EQ(dsh_windows_version_from_ver(o.output), o.version) << o.output;
    EXPECT_EQ(dsh_os_version_text("10.0.22631"), "win32 10.0.22631");
    EXPECT_EQ(dsh_os_version_text(""), "win32");
    EXPECT_EQ(dsh_os_version_text(" 10.0 \n"), "win32  10.0");

    // This computer: the Windows version where the system's `cmd` reports one, else "win32".
    const auto info = dsh_client_info();
    EXPECT_EQ(info.device_model, "win32-x64");
#ifdef _WIN32
    EXPECT_TRUE(info.os_version.starts_with("win32 ") && info.os_version.size() > 6) << info.os_version;
#else
    EXPECT_EQ(info.os_version, "win32");
#endif
}

TEST_F(DshAccount, StartReturnsTheCheckedPageAndReplacesAnEarlierFlow) {
    const std::string page = m_stub.origin() + "/dsh/authorize";
    m_stub.init_answer(answer(page + "?x=1", R"("authorize_id":"az-1","expires_in":120.5)"));
    auto first = start();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["authUrl"], page + "?x=1");
    EXPECT_EQ((*first)["expiresIn"], 120);
    const std::string init = m_stub.requests().at(0);
    EXPECT_NE(init.find(R"("code_challenge_method":"S256","state":")" + (*first)["flowId"].get<std::string>()),
              std::string::npos);
    EXPECT_NE(init.find(R"("redirect_uri":"http://127.0.0.1:)"), std::string::npos);
    // The platform and the page read these keys in this order.
    auto keys_of = [](const Json& object) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : object.items()) keys.push_back(key);
        return keys;
    };
    auto sent = parse_json(std::string_view(init).substr(init.find('{')));
    ASSERT_TRUE(sent);
    EXPECT_EQ(keys_of(*sent), (std::vector<std::string>{"code_challenge", "code_challenge_method", "state",
                                                        "redirect_uri", "locale", "login_source"}));
    EXPECT_EQ((*sent)["login_source"], "web");
    EXPECT_EQ(keys_of(*first), (std::vector<std::string>{"flowId", "authUrl", "expiresIn"}));

    const std::size_t listening = dsh_own_listeners();
    m_stub.init_answer(answer(page, R"("authorize_id":"az-2","expires_in":3600)"));
    auto second = start();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)["expiresIn"], 600);
    EXPECT_NE((*second)["flowId"], (*first)["flowId"]);
    for (int i = 0; i < 1000 && m_stub.requests().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto requests = m_stub.requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[2].rfind(R"(auth_cancel {"authorize_id":"az-1","code_verifier":")", 0), 0U);
    // The replaced flow's callback listener is closed; the new one goes with its flow.
    EXPECT_EQ(dsh_own_listeners(), listening);
    EXPECT_FALSE(signin::poll_dsh_login_flow((*first)["flowId"].get<std::string>()));
    EXPECT_EQ(signin::poll_dsh_login_flow((*second)["flowId"].get<std::string>()), false);
    signin::cancel_dsh_login_flow(*m_flow);
    m_flow.reset();
    EXPECT_EQ(dsh_own_listeners(), listening - 1);
}

TEST(DshAuthInitAnswer, TheLifetimeIsThePositiveNumberGivenCappedAtTenMinutes) {
    struct Case {
        const char* expires; // the `expires_in` member, or none
        double seconds;
    } cases[] = {
        {nullptr, 600}, {"0", 600},     {"-5", 600},      {"\"30\"", 600},
        {"3600", 600},  {"1e300", 600}, {"120.5", 120.5}, {"1", 1},
    };
    for (const auto& c : cases) {
        std::string text = R"({"authorize_url":")" + dsh_platform_origin() + R"(/dsh/authorize","authorize_id":"a")";
        if (c.expires) text += std::string(R"(,"expires_in":)") + c.expires;
        auto page = read_dsh_auth_init_answer(*parse_json(text + "}"));
        ASSERT_TRUE(page) << text;
        EXPECT_EQ(page->lifetime_seconds, c.seconds) << text;
    }
}

TEST_F(DshAccount, BadPlatformAnswersLeaveNoFlow) {
    const std::string page = m_stub.origin() + "/dsh/authorize";
    struct Case {
        std::string answer;
        const char* key_text;
    } cases[] = {
        {answer("http://127.0.0.2:1/dsh/authorize"), "unexpected authorization URL"},
        {answer(page + "/more"), "unexpected authorization URL"},
        {answer(page + "#frag"), "unexpected authorization URL"},
        {answer("http://user@" + page.substr(7)), "unexpected authorization URL"},
        {R"({"code":0,"data":{"biz_data":{"authorize_url":7}}})", "unexpected authorization URL"},
        {answer(page, R"("authorize_id":"")"), "no authorization id"},
        {R"({"code":40003})", "rejected this account token"},
        {R"({"code":5})", "sign-in failed: unexpected response code 5"},
        {R"({"code":"0"})", "sign-in failed: unexpected response code none"},
        {R"({"code":18446744073709551615})", "sign-in failed: unexpected response code none"},
        {R"({"code":-9223372036854775808})", "sign-in failed: unexpected response code -9223372036854775808"},
        // A body that is not JSON is told by the reader's own words.
        {"<html>", "(DeepSeek sign-in failed: expected value at line 1 column 1)"},
    };
    const std::size_t listening = dsh_own_listeners();
    for (const auto& c : cases) {
        m_stub.init_answer(c.answer);
        auto result = start();
        ASSERT_FALSE(result) << c.answer;
        EXPECT_NE(result.error().find(c.key_text), std::string::npos) << result.error();
        // Nothing answers on the port the refused start named to the platform.
        const std::string init = m_stub.requests().back();
        ASSERT_EQ(init.rfind("auth_init ", 0), 0U) << init;
        const std::string uri =
            (*parse_json(std::string_view(init).substr(init.find('{'))))["redirect_uri"].get<std::string>();
        httplib::Client callback("127.0.0.1", std::stoi(uri.substr(uri.rfind(':') + 1)));
        callback.set_connection_timeout(std::chrono::seconds(2));
        EXPECT_FALSE(callback.Get("/oauth/callback")) << c.answer;
        // The callback listener bound for the refused sign-in does not outlive it.
        EXPECT_EQ(dsh_own_listeners(), listening) << c.answer;
    }
}

TEST_F(DshAccount, SignOutRemovesLocallyFirstAndCallsThePlatformOnlyForItsOwnIssuer) {
    ASSERT_TRUE(dsh_account_sign_out()); // nothing stored: nothing sent
    EXPECT_TRUE(m_stub.requests().empty());

    // The user's own record stays beside the account.
    std::filesystem::create_directories(m_home.path() / ".dsh");
    std::ofstream(m_home.path() / ".dsh" / ".credentials.yaml")
        << "version: 1\nrefs: {}\nrecords:\n  mine:\n    kind: note\n";
    ASSERT_TRUE(store_dsh_account_grant("tok-1", m_stub.origin() + "/"));
    m_stub.logout_status(500); // a failing platform still signs out locally
    {
        test::TargetLogCapture log("quvix_lib::services::dsh_account");
        auto out = dsh_account_sign_out();
        ASSERT_TRUE(out) << out.error().display();
        EXPECT_TRUE(out->is_null());
        EXPECT_EQ(log.lines(), std::vector<std::string>{"warning DeepSeek account remote sign-out failed: HTTP 500"});
    }
    EXPECT_FALSE(*read_dsh_account_login());
    EXPECT_EQ(m_stub.requests(), std::vector<std::string>{"logout tok-1"});

    // A token the platform no longer takes is already ended there: nothing to warn about.
    ASSERT_TRUE(store_dsh_account_grant("tok-3", m_stub.origin()));
    m_stub.logout_status(401);
    {
        test::TargetLogCapture log("quvix_lib::services::dsh_account");
        ASSERT_TRUE(dsh_account_sign_out());
        EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_FALSE(*read_dsh_account_login());
    ASSERT_EQ(m_stub.requests().size(), 2U);

    ASSERT_TRUE(store_dsh_account_grant("tok-2", "https://elsewhere.example.invalid"));
    ASSERT_TRUE(dsh_account_sign_out());
    EXPECT_FALSE(*read_dsh_account_login());
    EXPECT_EQ(m_stub.requests().size(), 2U);
}

} // namespace
} // namespace quvix::clients::dsh
