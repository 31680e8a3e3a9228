// Signing in and out against the fake console: the session lands only in the credential
// store, never in a file of the home or a log line; refusals happen before any request.

#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/credential_store_testing.h"
#include "services/quvix_console/account.h"
#include "services/quvix_console/console_client.h"
#include "services/quvix_console/dashboard.h"
#include "services/quvix_console/quvix_fixture.h"
#include "services/quvix_console/session_store.h"
#include "support/log_capture.h"

namespace quvix::services::quvix_console {
namespace {

using ::quvix::testing::ConsoleFault;

class QuvixAccount : public test::QuvixFixture {
  protected:
    QuvixAccount() { console().add_account("ada@example.com", "  pass word "); }

    // Whether any file under the home holds `text`.
    bool home_holds(const std::string& text) const {
        for (const auto& e : std::filesystem::recursive_directory_iterator(home().path()))
            if (e.is_regular_file() && test::read_text(e.path()).find(text) != std::string::npos) return true;
        return false;
    }
};

template <class T> std::string account_error(const Result<T>& r) {
    return r ? std::string("<ok>") : r.error().display();
}

TEST_F(QuvixAccount, PasswordSignInKeepsTheSessionOnlyInTheCredentialStore) {
    test::TargetLogCapture log("quvix_lib::commands::quvix_account");
    auto status = login_quvix_account("  ada@example.com ", "  pass word ", std::string_view("  "));
    ASSERT_TRUE(status) << status.error().display();
    EXPECT_EQ(status->dump(), R"({"connected":true,"email":"ada@example.com"})");

    auto session = stored();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->email, "ada@example.com");
    EXPECT_FALSE(session->personal_access_token);
    EXPECT_EQ(session->session_id, "sid-1");
    // Two Set-Cookie headers with attributes: the name=value pairs only.
    EXPECT_EQ(session->refresh_cookie, "qx_refresh=rc1; qx_lang=zh");
    EXPECT_EQ(store().size(), 1u);
    EXPECT_FALSE(home_holds(session->access_token));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(session->access_token), std::string::npos);

    // The request: trimmed user name, the password as typed, no turnstile for a blank token.
    const auto reqs = console().requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(Json::parse(reqs[0].body), (Json{{"username", "ada@example.com"}, {"password", "  pass word "}}));
    EXPECT_EQ(reqs[0].headers.count("authorization"), 0u);
    EXPECT_EQ(reqs[0].target, "/api/user/login");

    ASSERT_TRUE(get_quvix_account_status());
    EXPECT_EQ(get_quvix_account_status()->dump(), R"({"connected":true,"email":"ada@example.com"})");

    ASSERT_TRUE(logout_quvix_account());
    EXPECT_EQ(console().arrivals("POST /api/user/auth/logout"), 1u);
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(get_quvix_account_status()->dump(), R"({"connected":false,"email":null})");
}

// The console refuses every token of an account at a sign-out, so a read still in flight is
// refused and renews. A sign-out that lands while that renewal waits for the console's answer
// stays a sign-out: the renewal, ending after it, never stores the session again.
TEST_F(QuvixAccount, ASignOutDuringARenewalIsNotUndone) {
    ASSERT_TRUE(login_quvix_account("ada@example.com", "  pass word ", std::nullopt));
    const auto session = stored();
    ASSERT_TRUE(session);
    console().on("POST /api/user/auth/refresh", [](const ::quvix::testing::StubRequest&) {
        // The sign-out's removal, done while the renewal waits for this answer.
        EXPECT_TRUE(delete_stored_quvix_session());
        return ::quvix::testing::StubReply{
            200, R"({"success":true,"data":{"access_token":"at-renewed"}})", "application/json", {}};
    });
    const auto renewed = refresh_quvix_session(session->access_token);
    EXPECT_EQ(account_error(renewed), "Quvix 登录已过期，请重新登录");
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(get_quvix_account_status()->dump(), R"({"connected":false,"email":null})");
}

TEST_F(QuvixAccount, AlternativeMemberNamesAreRead) {
    console().use_alternative_names(true);
    ASSERT_TRUE(login_quvix_account("ada@example.com", "  pass word ", std::nullopt));
    EXPECT_TRUE(stored()->access_token.starts_with("at-"));
}

TEST_F(QuvixAccount, SignInRefusals) {
    struct Case {
        std::string name;
        std::optional<ConsoleFault> reply;
        const char* email;
        const char* password;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"empty e-mail", std::nullopt, "  ", "x", "邮箱和密码不能为空"},
        {"empty password", std::nullopt, "ada@example.com", "", "邮箱和密码不能为空"},
        {"wrong password", std::nullopt, "ada@example.com", "nope", "用户名或密码错误"},
        {"two-factor", ConsoleFault::canned(200, R"({"data":{"requires_2fa":true,"access_token":"t"}})"),
         "ada@example.com", "  pass word ", "此账号启用了两步验证，请先在 Quvix 网页完成登录"},
        {"html", ConsoleFault::canned(502, "<html>bad gateway</html>"), "ada@example.com", "x",
         "解析 Quvix 登录响应失败: "},
        {"no token", ConsoleFault::canned(200, R"({"success":true,"data":{}})"), "ada@example.com", "x",
         "Quvix 登录响应缺少访问令牌"},
        {"failed without text", ConsoleFault::canned(500, "{}"), "ada@example.com", "x", "Quvix 登录失败"},
    };
    for (const auto& c : cases) {
        if (c.reply) console().fail_next("POST /api/user/login", *c.reply);
        auto r = login_quvix_account(c.email, c.password, std::nullopt);
        EXPECT_TRUE(account_error(r).starts_with(c.text)) << c.name << ": " << account_error(r);
        EXPECT_EQ(store().size(), 0u) << c.name;
    }
    EXPECT_EQ(console().arrivals("POST /api/user/login"), 5u);
}

// Written as a form writes a query: a space as "+", "*" as it is, "~" escaped.
TEST_F(QuvixAccount, TurnstileTokenTravelsAsAQueryParameter) {
    ASSERT_TRUE(login_quvix_account("ada@example.com", "  pass word ", std::string_view(" a+b/c ~* d ")));
    auto reqs = console().requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/api/user/login?turnstile=a%2Bb%2Fc+%7E*+d");
}

// A reply whose head came but whose body broke off is a reply that could not be read, told in
// each command's words for an unreadable reply, not as a server that could not be reached.
TEST_F(QuvixAccount, ABodyThatBreaksOffIsAnUnreadableReply) {
    console().fail_next("POST /api/user/login", ConsoleFault::cut(200));
    EXPECT_TRUE(account_error(login_quvix_account("ada@example.com", "  pass word ", std::nullopt))
                    .starts_with("解析 Quvix 登录响应失败: "));
    console().fail_next("GET /api/user/self", ConsoleFault::cut(200));
    EXPECT_EQ(account_error(connect_quvix_access_token(console().issue_token("ada@example.com"))),
              "Quvix 访问令牌验证响应异常");
    console().fail_next("GET /api/reset_password", ConsoleFault::cut(200));
    EXPECT_TRUE(account_error(request_quvix_password_reset("a@b")).starts_with("解析 Quvix 响应失败: "));
    EXPECT_EQ(store().size(), 0u);
}

TEST_F(QuvixAccount, AccessTokenConnect) {
    const std::string token = console().issue_token("ada@example.com");
    auto status = connect_quvix_access_token("  " + token + "\n");
    ASSERT_TRUE(status) << status.error().display();
    EXPECT_EQ((*status)["email"], "ada@example.com");
    EXPECT_TRUE(stored()->personal_access_token);
    EXPECT_EQ(stored()->access_token, token);

    // Logout of a personal token sends nothing to the console.
    ASSERT_TRUE(logout_quvix_account());
    EXPECT_EQ(console().arrivals("POST /api/user/auth/logout"), 0u);
    EXPECT_EQ(stored(), std::nullopt);

    struct Case {
        std::string token;
        std::optional<ConsoleFault> reply;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt, "请输入有效的 Quvix 访问令牌"},
        {"ab cd", std::nullopt, "请输入有效的 Quvix 访问令牌"},
        {"ab\u3000cd", std::nullopt, "请输入有效的 Quvix 访问令牌"},
        {"unknown", std::nullopt, "unauthorized"},
        {token, ConsoleFault::canned(200, R"({"success":true,"data":"ada"})"),
         "Quvix 未返回账号信息，无法连接访问令牌"},
        {token, ConsoleFault::canned(200, R"({"data":{"email":"  ","profile":{"email":"deep@x"}}})"),
         "Quvix 未返回账号信息，无法连接访问令牌"},
        {token, ConsoleFault::canned(200, ""), "Quvix 访问令牌验证响应异常"},
    };
    const auto before = console().arrivals("GET /api/user/self");
    for (const auto& c : cases) {
        if (c.reply) console().fail_next("GET /api/user/self", *c.reply);
        EXPECT_EQ(account_error(connect_quvix_access_token(c.token)), c.text) << c.token;
    }
    EXPECT_EQ(console().arrivals("GET /api/user/self") - before, 4u); // the three refused tokens sent nothing
    EXPECT_EQ(store().size(), 0u);
}

TEST_F(QuvixAccount, LogoutWithAnUnreachableConsoleStillForgetsTheSession) {
    sign_in();
    network::VendorEndpoints gone = network::vendor_endpoints();
    gone.quvix_console_base = "https://127.0.0.1:1";
    network::ScopedVendorEndpoints unreachable(gone);
    test::TargetLogCapture log("quvix_lib::commands::quvix_account");
    ASSERT_TRUE(logout_quvix_account());
    EXPECT_EQ(stored(), std::nullopt);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("warning Failed to invalidate Quvix remote session: "));
}

// A console that cannot be reached: each command says so in its own words and stores nothing.
TEST_F(QuvixAccount, AnUnreachableConsoleIsToldPerCommand) {
    network::VendorEndpoints gone = network::vendor_endpoints();
    gone.quvix_console_base = "https://127.0.0.1:1";
    network::ScopedVendorEndpoints unreachable(gone);
    EXPECT_EQ(account_error(login_quvix_account("ada@example.com", "x", std::nullopt)),
              "登录 Quvix 失败：无法连接服务器，请检查网络后重试");
    EXPECT_EQ(account_error(connect_quvix_access_token("tok")),
              "暂时无法连接 Quvix 控制台，已自动重试，请检查网络后刷新");
    EXPECT_TRUE(account_error(request_quvix_password_reset("a@b")).starts_with("连接 Quvix 服务失败: "));
    EXPECT_EQ(store().size(), 0u);
}

TEST_F(QuvixAccount, ACorruptEntryIsReportedAndLeftInPlace) {
    ASSERT_TRUE(store().set(kQuvixCredentialService, kQuvixCredentialAccount, "{not json"));
    EXPECT_EQ(account_error(get_quvix_account_status()), "系统凭据库中的 Quvix 会话已损坏，请重新登录");
    EXPECT_EQ(account_error(logout_quvix_account()), "系统凭据库中的 Quvix 会话已损坏，请重新登录");
    EXPECT_EQ(store().size(), 1u);
    store().fail_with(AppError::message("locked"));
    EXPECT_EQ(account_error(get_quvix_account_status()), "读取系统凭据库失败: locked");
    store().fail_with(std::nullopt);

    // A store that cannot be reached is told before the entry is read, saved or removed.
    store().fail_open_with(AppError::message("no bus"));
    EXPECT_EQ(account_error(get_quvix_account_status()), "无法连接系统凭据库: no bus");
    EXPECT_EQ(account_error(login_quvix_account("ada@example.com", "  pass word ", std::nullopt)),
              "无法连接系统凭据库: no bus");
    EXPECT_EQ(account_error(delete_stored_quvix_session()), "无法连接系统凭据库: no bus");
    store().fail_open_with(std::nullopt);
    EXPECT_EQ(store().size(), 1u);
}

// A text that is not UTF-8 would be altered on its way into the secret: the save refuses it
// and leaves what is stored.
TEST_F(QuvixAccount, ASessionThatCannotBeWrittenFaithfullyIsNotSaved) {
    StoredQuvixSession s{"a@b", "tok", std::nullopt, std::nullopt, std::nullopt, std::string("c=\xff"), false};
    EXPECT_EQ(account_error(save_stored_quvix_session(s)), "序列化 Quvix 会话失败: refresh_cookie is not valid UTF-8");
    EXPECT_EQ(store().size(), 0u);
}

// A credential store whose every access ends by throwing, as a broken secret-service binding
// may: each command answers with the text of the task that failed, not the bare exception.
TEST_F(QuvixAccount, CredentialWorkThatThrowsIsToldAsTheFailedTask) {
    struct ThrowingStore final : platform::CredentialStore {
        Result<std::optional<std::string>> get(std::string_view, std::string_view) override { throw bus(); }
        Result<void> set(std::string_view, std::string_view, std::string_view) override { throw bus(); }
        Result<void> remove(std::string_view, std::string_view) override { throw bus(); }
        static std::runtime_error bus() { return std::runtime_error("bus gone"); }
    } throwing;
    platform::testing::ScopedCredentialStoreOverride broken(throwing);
    EXPECT_EQ(account_error(get_quvix_account_status()), "读取 Quvix 会话任务失败: bus gone");
    EXPECT_EQ(account_error(logout_quvix_account()), "读取 Quvix 会话任务失败: bus gone");
    EXPECT_EQ(account_error(load_required_quvix_session()), "读取 Quvix 会话任务失败: bus gone");
    EXPECT_EQ(account_error(get_quvix_dashboard()), "读取 Quvix 会话任务失败: bus gone");
    EXPECT_EQ(account_error(login_quvix_account("ada@example.com", "  pass word ", std::nullopt)),
              "保存 Quvix 会话任务失败: bus gone");
    EXPECT_EQ(account_error(delete_stored_quvix_session_task()), "清除 Quvix 会话任务失败: bus gone");
}

TEST_F(QuvixAccount, StoredSessionForm) {
    StoredQuvixSession s{"a@b", "tok", std::nullopt, 17, std::nullopt, "c=1", false};
    EXPECT_EQ(serialize_stored_quvix_session(s),
              R"({"email":"a@b","access_token":"tok","refresh_token":null,"access_expires_at":17,)"
              R"("session_id":null,"refresh_cookie":"c=1","personal_access_token":false})");
    EXPECT_EQ(parse_stored_quvix_session(serialize_stored_quvix_session(s)), s);
    // An older secret without the flag reads as a password session; the array form may end
    // after the token. Each row: the stored text and what it writes back as, or its error.
    struct Row {
        std::string text;
        std::string result;
    };
    const std::string minimal = R"({"email":"a@b","access_token":"t","refresh_token":null,"access_expires_at":null,)"
                                R"("session_id":null,"refresh_cookie":null,"personal_access_token":false})";
    for (const auto& [text, result] : std::vector<Row>{
             {R"({"email":"a@b","access_token":"t","newer":{"x":1}})", minimal},
             {R"(["a@b","t"])", minimal},
             {R"(["a@b","t",null,null,null,null,false])", minimal},
             {R"(["a@b","t","r",5,"s","c",true])",
              R"({"email":"a@b","access_token":"t","refresh_token":"r","access_expires_at":5,"session_id":"s",)"
              R"("refresh_cookie":"c","personal_access_token":true})"},
             {R"(["a@b"])", "invalid length 1, expected struct StoredQuvixSession with 7 elements at line 1 column 7"},
             {R"(["a@b","t",null,null,null,null,false,1])", "trailing characters at line 1 column 38"},
             {R"({"email":"a@b"})", "missing field `access_token` at line 1 column 15"},
             {R"({"email":1,"access_token":"t"})", "invalid type: integer `1`, expected a string at line 1 column 10"},
             {R"({"email":"a","access_token":"t","personal_access_token":null})",
              "invalid type: null, expected a boolean at line 1 column 60"},
             {R"({"email":"a","access_token":"t","access_expires_at":1.5})",
              "invalid type: floating point `1.5`, expected i64 at line 1 column 55"},
             {R"({"email":"a","access_token":"t","session_id":5})",
              "invalid type: integer `5`, expected a string at line 1 column 46"},
             {R"({"email":"a","email":"b","access_token":"t"})", "duplicate field `email` at line 1 column 20"},
         }) {
        auto read = parse_stored_quvix_session(text);
        EXPECT_EQ(read ? serialize_stored_quvix_session(*read) : read.error(), result) << text;
    }
    EXPECT_FALSE(parse_stored_quvix_session(""));
    EXPECT_FALSE(parse_stored_quvix_session("[]"));
}

TEST_F(QuvixAccount, PasswordReset) {
    EXPECT_TRUE(request_quvix_password_reset(" ada@example.com "));
    auto reqs = console().requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, "/api/reset_password?email=ada%40example.com&turnstile=");
    EXPECT_TRUE(request_quvix_password_reset("a b*~@x"));
    EXPECT_EQ(console().requests().back().target, "/api/reset_password?email=a+b*%7E%40x&turnstile=");
    for (const char* bad : {"", "  ", "no-at-sign"})
        EXPECT_EQ(account_error(request_quvix_password_reset(bad)), "请输入有效的邮箱地址");
    console().fail_next("GET /api/reset_password", ConsoleFault::canned(429, "{}"));
    EXPECT_EQ(account_error(request_quvix_password_reset("a@b")), "Quvix 请求失败: 429 Too Many Requests");
}

// The session id comes from /data/session/sid only when a text stands there; a renewal reply
// that names nothing new keeps the stored refresh token, session id and cookie, but not the expiry.
TEST(QuvixSessionFromReply, SessionIdAndWhatARenewalKeeps) {
    auto fresh = build_quvix_session_from_reply(
        " ada@example.com ", Json::parse(R"({"data":{"session":{"sid":5},"access_token":"t","meta":{"sid":"s2"}}})"),
        {}, std::nullopt);
    ASSERT_TRUE(fresh) << fresh.error().display();
    EXPECT_EQ(fresh->session_id, "s2");
    EXPECT_EQ(fresh->email, "ada@example.com");
    EXPECT_FALSE(fresh->personal_access_token);

    StoredQuvixSession previous;
    previous.refresh_token = "r";
    previous.session_id = "p";
    previous.refresh_cookie = "c=1";
    previous.access_expires_at = 5;
    auto renewed =
        build_quvix_session_from_reply("ada@example.com", Json::parse(R"({"access_token":"t2"})"), {}, previous);
    ASSERT_TRUE(renewed) << renewed.error().display();
    EXPECT_EQ(renewed->refresh_token, "r");
    EXPECT_EQ(renewed->session_id, "p");
    EXPECT_EQ(renewed->refresh_cookie, "c=1");
    EXPECT_EQ(renewed->access_expires_at, std::nullopt);
    EXPECT_EQ(build_quvix_session_from_reply("a@x", Json::parse(R"({"token":"t"})"), {}, previous).error().display(),
              "Quvix 登录响应缺少访问令牌");
}

} // namespace
} // namespace quvix::services::quvix_console
