// Antigravity's browser sign-in against the stub's Google: the authorize address and PKCE,
// the loopback callback's answers to foreign, odd and final requests, the code exchange and
// the account it stores, token replies of odd shapes, replacement, cancel and time-out.

#include <openssl/evp.h>
#include <sys/stat.h>

#include "clients/agy/signin/google_fixture.h"
#include "clients/shared/signin/oauth_form.h"
#include "support/base64url.h"
#include "support/pattern.h"

namespace quvix::clients::agy::signin {
namespace {

using test::agy_get;
using test::agy_query_value;
using test::agy_raw_exchange;

std::string s256(const std::string& verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    return test::base64url(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
std::string body_of(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

class AgyGoogleSignIn : public test::AgyGoogleFixture {
  protected:
    AgyLoginStart start() {
        auto started = start_agy_login(state());
        EXPECT_TRUE(started) << started.error().display();
        return *started;
    }
};

TEST_F(AgyGoogleSignIn, TheBrowserCallbackSignsTheAccountInWithPkceAndStoresItsCredential) {
    control("identity google g-ada ada@gmail.example.test Ada");
    const auto login = start();
    const std::string& url = login.authorize_url;
    EXPECT_TRUE(url.starts_with(stub().origin() + "/google/o/oauth2/v2/auth?client_id=agy-client.apps.example.test&"))
        << url;
    EXPECT_TRUE(quvix::test::pattern_matches(login.state, "[0-9a-f]{32}"));
    EXPECT_EQ(agy_query_value(url, "state"), login.state);
    EXPECT_EQ(agy_query_value(url, "response_type"), "code");
    EXPECT_EQ(agy_query_value(url, "code_challenge_method"), "S256");
    EXPECT_EQ(agy_query_value(url, "access_type"), "offline");
    EXPECT_EQ(agy_query_value(url, "prompt"), "select_account+consent");
    EXPECT_TRUE(agy_query_value(url, "scope").starts_with("openid+https%3A%2F%2F")) << url;
    EXPECT_EQ(url.find("agy-client-secret"), std::string::npos);
    EXPECT_EQ(login.expires_in, 600);
    const auto port = callback_port(url);

    // The browser comes back: the signed-in page, and the poll lands the account.
    const auto reply = agy_get(port, "/oauth-callback?state=" + login.state + "&code=4%2F0-code&scope=openid");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.substr(0, reply.find("\r\n\r\n") + 4),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(agy_signed_in_page().size()) +
                  "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n");
    EXPECT_EQ(body_of(reply), agy_signed_in_page());
    auto polled = poll_until_done(login.state);
    ASSERT_TRUE(polled) << polled.error().display();
    ASSERT_TRUE(*polled);
    EXPECT_EQ((*polled)->sub, "g-ada");
    EXPECT_EQ((*polled)->email, "ada@gmail.example.test");
    EXPECT_EQ((*polled)->name, "Ada");

    // The exchange carried the code, the same redirect, the client and the verifier of the
    // challenge the browser was sent with.
    testing::StubRequest exchange;
    for (const auto& r : stub().requests())
        if (r.path == "/google/token") exchange = r;
    using testing::vendor_stub::form_field;
    EXPECT_EQ(form_field(exchange.body, "grant_type"), "authorization_code");
    EXPECT_EQ(form_field(exchange.body, "code"), "4/0-code");
    EXPECT_EQ(form_field(exchange.body, "client_secret"), "agy-client-secret");
    EXPECT_EQ(form_field(exchange.body, "redirect_uri"),
              "http://127.0.0.1:" + std::to_string(port) + "/oauth-callback");
    EXPECT_EQ(s256(form_field(exchange.body, "code_verifier")), agy_query_value(url, "code_challenge"));

    // The store file holds the credential in the client's own form, owner-only.
    const auto path = home().data_dir() / "agy_accounts.json";
    auto file = *parse_json(test::read_text(path));
    const Json& credential = file["accounts"]["g-ada"]["credential"];
    EXPECT_EQ(credential["auth_method"], "consumer");
    EXPECT_TRUE(credential["token"]["refresh_token"].get<std::string>().starts_with("g-rt-"));
    EXPECT_EQ(credential["token"]["token_type"], "Bearer");
    EXPECT_EQ(credential["token"]["expires_in"], 3599);
    EXPECT_TRUE(quvix::test::pattern_matches(credential["token"]["expiry"].get<std::string>(),
                                             R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}[+-]\d\d:\d\d)"))
        << credential["token"]["expiry"];
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The outcome was taken: the same state has ended, and the port is closed.
    auto again = poll_agy_login(state(), login.state);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().key(), "agy.account.login_expired");
    EXPECT_FALSE(network::loopback_port_accepts(port, std::chrono::milliseconds(500)));
}

TEST_F(AgyGoogleSignIn, ForeignAndOddRequestsAreAnsweredAndTheServerKeepsWaiting) {
    const auto login = start();
    const auto port = callback_port(login.authorize_url);
    // The query is read as a form: of two `state` pairs the later one counts.
    const std::string good = "/oauth-callback?state=" + std::string(32, '0') + "&state=" + login.state + "&code=c1";
    struct Case {
        std::string request;
        std::string status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"POST " + good + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
        {"GET /other?state=" + login.state + "&code=c1 HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
        {"GET /oauth-callback/x?state=" + login.state + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
        {"GET /oauth-callback?code=c1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", agy_link_expired_page()},
        {"GET /oauth-callback?state=" + login.state + "&state=x&code=c1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
         agy_link_expired_page()},
        {"GET /oauth-callback?state=" + std::string(32, '0') + "&code=c1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
         agy_link_expired_page()},
        {"GET /oauth-callback?state=" + login.state.substr(1) + "&error=x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
         agy_link_expired_page()},
        // Headers that never end are read until past 16 KiB (one byte past: all of it is read,
        // so the close is clean), then the first line decides.
        {[] {
             std::string r = "GET /oauth-callback?state=nope HTTP/1.1\r\nX-Pad: ";
             return r + std::string(16385 - r.size(), 'a');
         }(),
         "HTTP/1.1 400 Bad Request", agy_link_expired_page()},
    };
    for (const auto& c : cases) {
        const auto reply = agy_raw_exchange(port, c.request);
        EXPECT_EQ(status_line(reply), c.status) << c.request.substr(0, 60);
        EXPECT_EQ(body_of(reply), c.body) << c.request.substr(0, 60);
        if (c.body.empty()) {
            EXPECT_NE(reply.find("Content-Length: 0\r\n"), std::string::npos);
        }
        auto pending = poll_agy_login(state(), login.state);
        ASSERT_TRUE(pending) << pending.error().display();
        EXPECT_FALSE(*pending);
    }
    // A connection that closes without a request is answered 404; the right callback still works.
    EXPECT_EQ(status_line(agy_raw_exchange(port, "")), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(status_line(agy_get(port, good)), "HTTP/1.1 200 OK");
    auto polled = poll_until_done(login.state);
    ASSERT_TRUE(polled) << polled.error().display();
    EXPECT_TRUE(*polled);
}

TEST_F(AgyGoogleSignIn, CallbacksThatEndTheSignInAndTokenRepliesOfOddShapesGiveTheirTexts) {
    struct Case {
        std::string query;  // after the state
        std::string shape;  // of the token reply ("" for Google's normal reply)
        std::string status; // of the callback
        std::string error;  // the poll's error text
    };
    const std::vector<Case> cases = {
        {"&error=access_denied", "", "HTTP/1.1 200 OK", "登录已取消或浏览器返回错误: access_denied"},
        {"&error=" + std::string(80, 'e'), "", "HTTP/1.1 200 OK",
         "登录已取消或浏览器返回错误: " + std::string(64, 'e')},
        {"&code=", "", "HTTP/1.1 400 Bad Request", "登录已取消或浏览器返回错误: missing code"},
        {"", "", "HTTP/1.1 400 Bad Request", "登录已取消或浏览器返回错误: missing code"},
        {"&code=c", "no_refresh", "HTTP/1.1 200 OK", "Google 没有返回长期登录凭据，请重新添加并在授权页同意全部权限"},
        {"&code=c", "no_id_token", "HTTP/1.1 200 OK", "Google 没有返回长期登录凭据，请重新添加并在授权页同意全部权限"},
        {"&code=c", "id_without_sub", "HTTP/1.1 200 OK", "Google 返回的身份信息不完整"},
        {"&code=c", "no_access_token", "HTTP/1.1 200 OK", "换取令牌失败: 响应缺少 access_token"},
        {"&code=c", "not_json", "HTTP/1.1 200 OK", "换取令牌失败: HTTP 200，响应不是 JSON"},
        {"&code=c", "huge", "HTTP/1.1 200 OK", "换取令牌失败: 响应过大"},
        {"&code=c", "server_error", "HTTP/1.1 200 OK", "换取令牌失败: HTTP 500 backend_error"},
        {"&code=c", "invalid_grant", "HTTP/1.1 200 OK", "登录已失效，需要重新登录"},
    };
    for (const auto& c : cases) {
        if (!c.shape.empty()) control("next google token " + c.shape);
        const auto login = start();
        const auto reply =
            agy_get(callback_port(login.authorize_url), "/oauth-callback?state=" + login.state + c.query);
        EXPECT_EQ(status_line(reply), c.status) << c.query << " " << c.shape;
        auto polled = poll_until_done(login.state);
        ASSERT_FALSE(polled) << c.query << " " << c.shape;
        EXPECT_EQ(polled.error().display().find(c.error) == std::string::npos, false)
            << c.query << " " << c.shape << ": " << polled.error().display();
        // The failed poll took the sign-in out.
        EXPECT_EQ(poll_agy_login(state(), login.state).error().key(), "agy.account.login_expired");
    }
    EXPECT_TRUE(manager().list_agy_accounts_sorted().empty());
    // No token, code or secret in an error text.
    for (const auto& r : stub().requests()) EXPECT_EQ(r.body.find("g-rt-"), std::string::npos);
}

TEST_F(AgyGoogleSignIn, AStartReplacesTheOldSignInAndACancelFreesItsPortAtOnce) {
    const auto first = start();
    const auto first_port = callback_port(first.authorize_url);
    const auto second = start();
    EXPECT_NE(first.state, second.state);
    EXPECT_FALSE(network::loopback_port_accepts(first_port, std::chrono::milliseconds(500)));
    EXPECT_EQ(poll_agy_login(state(), first.state).error().key(), "agy.account.login_expired");

    const auto port = callback_port(second.authorize_url);
    EXPECT_TRUE(network::loopback_port_accepts(port, std::chrono::milliseconds(2000)));
    EXPECT_TRUE(cancel_agy_login(state(), second.state));
    EXPECT_FALSE(network::loopback_port_accepts(port, std::chrono::milliseconds(500)));
    EXPECT_FALSE(cancel_agy_login(state(), second.state));
    EXPECT_EQ(poll_agy_login(state(), second.state).error().key(), "agy.account.login_expired");
}

TEST_F(AgyGoogleSignIn, ASignInPastItsLimitEndsAsTimedOut) {
    quvix::clients::agy::signin::detail::agy_login_limit.set(std::chrono::milliseconds(50));
    const auto login = start();
    quvix::clients::agy::signin::detail::agy_login_limit.set(std::nullopt);
    auto polled = poll_until_done(login.state);
    ASSERT_FALSE(polled);
    EXPECT_EQ(polled.error().display(), "登录已取消或浏览器返回错误: timeout");
    EXPECT_FALSE(network::loopback_port_accepts(callback_port(login.authorize_url), std::chrono::milliseconds(500)));
}

TEST_F(AgyGoogleSignIn, SigningInAgainToARemovedAccountTakesItOffTheDismissedLists) {
    control("identity google g-bob bob@gmail.example.test");
    for (int round = 0; round < 2; ++round) {
        const auto login = start();
        agy_get(callback_port(login.authorize_url), "/oauth-callback?state=" + login.state + "&code=c");
        auto polled = poll_until_done(login.state);
        ASSERT_TRUE(polled && *polled) << (polled ? "pending" : polled.error().display());
        if (round == 0) {
            ASSERT_TRUE(manager().dismiss_agy_account("g-bob"));
        }
    }
    auto file = *parse_json(test::read_text(home().data_dir() / "agy_accounts.json"));
    EXPECT_FALSE(file.contains("dismissed"));
    EXPECT_FALSE(file.contains("dismissed_emails"));
    EXPECT_EQ(manager().list_agy_accounts_sorted().size(), 1u);
}

TEST(AgyGoogleReplies, TokenRepliesAndExpiryTexts) {
    auto full = read_agy_token_response(R"({"access_token":"a","expires_in":10,"refresh_token":"r","id_token":"i"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->expires_in, 10);
    for (const char* bad : {R"({"token_type":"Bearer"})", R"({"access_token":5})", R"([1])",
                            R"({"access_token":"a","refresh_token":7})", R"({"access_token":"a","expires_in":1.5})",
                            R"({"access_token":"a","access_token":"b"})", R"(["a",null,null,null,null,1])"})
        EXPECT_FALSE(read_agy_token_response(bad)) << bad;
    // A negative lifetime reads as it is and is stored as an expired token; the array form
    // may end after the access token.
    auto negative =
        read_agy_token_response(R"({"access_token":"a","expires_in":-1,"refresh_token":"r","id_token":"i"})");
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->expires_in, -1);
    EXPECT_EQ((*build_agy_credential(*negative))["token"]["expires_in"], 0);
    auto short_array = read_agy_token_response(R"(["a","Bearer"])");
    ASSERT_TRUE(short_array);
    EXPECT_EQ(short_array->token_type, "Bearer");
    EXPECT_FALSE(short_array->expires_in);

    // No expires_in: 3599 s, and the expiry is that far ahead.
    auto record = build_agy_credential(TokenResponse{"a", std::nullopt, std::nullopt, "r", "i"});
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["token"]["expires_in"], 3599);
    const auto expiry = agy_credential_expiry(*record);
    ASSERT_TRUE(expiry);
    const auto ahead = std::chrono::duration_cast<std::chrono::seconds>(*expiry - std::chrono::system_clock::now());
    EXPECT_GE(ahead.count(), 3590);
    EXPECT_LE(ahead.count(), 3600);
    EXPECT_FALSE(build_agy_credential(TokenResponse{"a", std::nullopt, std::nullopt, "", "i"}));
    // An absurd lifetime is capped instead of overflowing the clock.
    EXPECT_TRUE(agy_credential_expiry(Json{{"token", {{"expiry", agy_expiry_after(INT64_MAX)}}}}));

    // A refresh keeps members it does not own, and the refresh token when none comes back.
    Json stored = *record;
    stored["extra"] = "kept";
    stored["token"]["token_type"] = "Custom";
    apply_agy_token_refresh(stored, TokenResponse{"a2", std::nullopt, 60, std::nullopt, std::nullopt});
    EXPECT_EQ(stored["token"]["access_token"], "a2");
    EXPECT_EQ(stored["token"]["refresh_token"], "r");
    EXPECT_EQ(stored["token"]["token_type"], "Custom");
    EXPECT_EQ(stored["extra"], "kept");
    apply_agy_token_refresh(stored, TokenResponse{"a3", std::nullopt, 60, "r2", "i2"});
    EXPECT_EQ(stored["token"]["refresh_token"], "r2");
    EXPECT_EQ(stored["id_token"], "i2");
}

} // namespace
} // namespace quvix::clients::agy::signin
