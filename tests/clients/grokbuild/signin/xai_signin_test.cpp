// The xAI sign-in against an issuer stub on the issuer's own name (port 443 through a
// connect-to override): discovery checks, token replies and claims, refresh with rotation,
// marking of rejected accounts, models and Grok Build credits.

#include <atomic>
#include <future>
#include <thread>

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "clients/grokbuild/signin/xai_oauth.h"
#include "clients/shared/vendor_http.h"
#include "core/codec/json.h"
#include "network/shared_client.h"
#include "network/shared_client_testing.h"
#include "platform/credential_store_testing.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/secret_protection.h"
#include "services/signin/signin_fixture.h"
#include "services/signin/unified.h"
#include "support/base64url.h"
#include "support/log_capture.h"

namespace {

using namespace quvix;
using namespace quvix::clients::grokbuild::signin;
using quvix::testing::StubReply;
using quvix::testing::StubRequest;
namespace fs = std::filesystem;

// Has no slash at the end, while the fixture's discovery document gives the issuer with one; both
// forms must be accepted as the same issuer.
const std::string kIssuer = std::string("https://") + quvix::testing::kXaiIssuerHost;

// Puts the claims, base64url-encoded, in the middle of three dot-separated parts, which is where
// decode_xai_token_claims looks for them.
std::string jwt(const Json& claims) { return "h." + quvix::test::base64url(claims.dump()) + ".s"; }

// The fallback default: the latest sign-in among the usable accounts, the smallest id on a tie.
TEST(XaiFallbackAccount, LatestUsableThenSmallestId) {
    XaiAccountMap accounts;
    accounts["b"] = XaiAccountData{"b", std::nullopt, "r", 5, false};
    accounts["a"] = XaiAccountData{"a", std::nullopt, "r", 5, false};
    accounts["c"] = XaiAccountData{"c", std::nullopt, "r", 9, true};
    // "c" is the latest with 9 but needs a new sign-in, so it is passed over; "a" and "b" tie at 5
    // and the smaller id wins. "d" with 6 then beats both although its id is larger: time is
    // compared first.
    EXPECT_EQ(pick_fallback_xai_account_id(accounts), "a");
    accounts["d"] = XaiAccountData{"d", std::nullopt, "r", 6, false};
    EXPECT_EQ(pick_fallback_xai_account_id(accounts), "d");
    accounts.erase("a");
    accounts.erase("b");
    accounts.erase("d");
    EXPECT_FALSE(pick_fallback_xai_account_id(accounts)); // only an account needing a new sign-in
}

// Points the sign-in code at the stub server, a settable clock and an in-memory credential store
// for the length of one test. The overrides are members, so they end with the fixture. Members are
// built in the order declared: `keys` has to stand before m_keys, which refers to it, and the base
// class, built first, supplies the stub() that the endpoint overrides need.
class XaiSignin : public quvix::test::SigninFixture {
  protected:
    // The issuer keeps its real host name because discovery compares it, while the API base and
    // the billing origin are the stub's own address. "x.ai" is the domain that accounts show later
    // as github_domain.
    XaiSignin()
        : m_endpoints(XaiEndpoints{quvix::testing::kXaiIssuerHost, "00000000-0000-4000-8000-000000000000",
                                   stub().origin() + "/v1", "x.ai"}),
          m_origins([this] {
              clients::shared::UsageVendorOrigins o;
              o.grok_web = stub().origin();
              return o;
          }()) {
        serve_discovery(Json{{"issuer", kIssuer + "/"},
                             {"token_endpoint", kIssuer + "/oauth2/token"},
                             {"device_authorization_endpoint", kIssuer + "/oauth2/device"}});
    }

    void serve_discovery(const Json& doc) { stub().reply("GET /.well-known/openid-configuration", 200, doc.dump()); }

    // The store file is read while the manager is created, so a test writes its accounts first and
    // makes a new manager after changing the file by hand. Both callbacks hold `this`, so a
    // manager must not be used after the fixture is gone. Time comes from `clock` alone, so no
    // test waits for a token to expire.
    std::shared_ptr<XaiOAuthManager> manager() {
        return XaiOAuthManager::create(data_dir(), {.http = [this] { return stub().client(std::chrono::seconds(5)); },
                                                    .now_ms = [this] { return clock.load(); }});
    }

    // Writes refresh tokens exactly as given, so a test can store plain or sealed ones. Without a
    // default_id the key is left out rather than written as null.
    void store_accounts(const Json& accounts, std::optional<std::string> default_id = std::nullopt) {
        Json root{{"version", 1}, {"accounts", accounts}};
        if (default_id) root["default_account_id"] = *default_id;
        write_file(data_dir() / "xai_oauth_auth.json", root.dump());
    }

    Json stored() const { return Json::parse(read_file(data_dir() / "xai_oauth_auth.json")); }
    // The account's refresh token in the file, opened.
    std::string stored_token(const std::string& id) const {
        // value() throws if the token cannot be opened, which fails the test. A token stored plain
        // comes back as it is, as account p in the sealing test shows.
        return platform::unprotect_secret(stored()["accounts"][id]["refresh_token"].get<std::string>()).value();
    }

    // Milliseconds since the epoch; accounts are stored in seconds. It is atomic because the
    // refresh test reads it from ten threads at once through now_ms.
    std::atomic<std::int64_t> clock{1'800'000'000'000};
    platform::MemoryCredentialStore keys;

  private:
    platform::testing::ScopedCredentialStoreOverride m_keys{keys};
    ScopedXaiEndpoints m_endpoints;
    clients::shared::ScopedUsageVendorOrigins m_origins;
};

TEST_F(XaiSignin, DiscoveryIsTrustedOnlyOnTheIssuersHost) {
    struct Case {
        Json token_endpoint;
        std::string issuer;
        std::string text;
    };
    const std::string host = quvix::testing::kXaiIssuerHost;
    const std::vector<Case> cases = {
        {"https://" + host + "/t", "https://other.example", "解析错误: xAI discovery issuer 不匹配"},
        {"https://" + host + "/t", kIssuer + ":8443", "解析错误: xAI discovery issuer 不匹配"},
        {"http://" + host + "/t", kIssuer, "解析错误: xAI discovery 返回了不受信任的认证端点"},
        {"https://evil.example/t", kIssuer, "解析错误: xAI discovery 返回了不受信任的认证端点"},
        {"https://sub." + host + "/t", kIssuer, "解析错误: xAI discovery 返回了不受信任的认证端点"},
        {"https://" + host + ":8443/t", kIssuer, "解析错误: xAI discovery 返回了不受信任的认证端点"},
        {"https://user:pw@" + host + "/t", kIssuer, "解析错误: xAI discovery 返回了不受信任的认证端点"},
        {"/relative", kIssuer, "解析错误: xAI 认证端点 URL 无效"},
        {7, kIssuer, "解析错误: xAI discovery 响应字段无效"},
        {"https://" + host + "/t", kIssuer + "/path", "解析错误: xAI discovery issuer 不匹配"},
        {"https://" + host + "/t", "HTTPS://" + host, "解析错误: xAI discovery issuer 不匹配"},
        {"https://" + host + "/t", "http://" + host, "解析错误: xAI discovery issuer 不匹配"},
        // Both endpoints bad: the token endpoint's failure is the one told.
        {"http://" + host + "/t", kIssuer + "//", "解析错误: xAI discovery 返回了不受信任的认证端点"},
    };
    for (const auto& c : cases) {
        // Only the last row's issuer ends in "//", and it alone gets a relative device endpoint,
        // so that both endpoints are bad at once.
        serve_discovery(Json{{"issuer", c.issuer},
                             {"token_endpoint", c.token_endpoint},
                             {"device_authorization_endpoint", c.issuer.ends_with("//") ? "/d" : kIssuer + "/d"}});
        auto found = manager()->protocol().fetch_xai_discovery();
        ASSERT_FALSE(found) << c.token_endpoint;
        EXPECT_EQ(found.error().display(), c.text) << c.token_endpoint;
    }
    // A member given twice, even with a trusted value each time, spoils the document.
    stub().reply("GET /.well-known/openid-configuration", 200,
                 R"({"issuer":")" + kIssuer + R"(","token_endpoint":"https://evil.example/t","token_endpoint":")" +
                     kIssuer + R"(/t","device_authorization_endpoint":")" + kIssuer + R"(/d"})");
    EXPECT_EQ(manager()->protocol().fetch_xai_discovery().error().display(), "解析错误: xAI discovery 响应字段无效");
    stub().reply("GET /.well-known/openid-configuration", 503, "<html>down</html>");
    EXPECT_EQ(manager()->protocol().fetch_xai_discovery().error().display(), "解析错误: OAuth 响应不是有效 JSON");
    // The body is parsed before the status is judged: the HTML page above gave the JSON error
    // although its status was 503 too, and the status is told only now that the body is valid
    // JSON.
    stub().reply("GET /.well-known/openid-configuration", 503, "{}");
    auto failing = manager();
    EXPECT_EQ(failing->protocol().fetch_xai_discovery().error().display(),
              "网络错误: xAI discovery 请求失败: HTTP 503");
    // A failed discovery is not kept: the next call asks again.
    serve_discovery(Json{{"issuer", kIssuer + "/"},
                         {"token_endpoint", kIssuer + "/t"},
                         {"device_authorization_endpoint", kIssuer + "/d"}});
    const auto before_retry = stub().count("GET /.well-known/openid-configuration");
    ASSERT_TRUE(failing->protocol().fetch_xai_discovery());
    EXPECT_EQ(stub().count("GET /.well-known/openid-configuration"), before_retry + 1);

    // Explicit port 443 and upper-case scheme and host are the same origin; once found, the
    // endpoints are not asked for again.
    serve_discovery(Json{{"issuer", kIssuer},
                         {"token_endpoint", "HTTPS://" + host + ":443/t"},
                         {"device_authorization_endpoint", kIssuer + "/d"}});
    auto m = manager();
    ASSERT_TRUE(m->protocol().fetch_xai_discovery());
    const auto asked = stub().count("GET /.well-known/openid-configuration");
    // This document has no endpoints and names another issuer, so asking again would fail. The
    // success below and the unchanged count both show that the first answer was kept.
    serve_discovery(Json{{"issuer", "https://changed.example"}});
    ASSERT_TRUE(m->protocol().fetch_xai_discovery());
    EXPECT_EQ(stub().count("GET /.well-known/openid-configuration"), asked);
    EXPECT_EQ(stub().requests().back().headers.at("user-agent"), "quvix-xai-oauth");
}

TEST_F(XaiSignin, RepliesAreBoundedAndTheirErrorCodesSanitised) {
    const auto read_body = [](std::string body) {
        network::HttpResponse r;
        r.status = 200;
        r.body = std::move(body);
        return read_oauth_json_body(network::HttpResult<network::HttpResponse>(std::move(r)));
    };
    // The two quotes and kXaiMaxReplyBytes - 2 letters make exactly the bound, which is still
    // accepted. The next check adds one space, which leaves the JSON valid, so the size alone
    // causes the refusal.
    const std::string exact = "\"" + std::string(kXaiMaxReplyBytes - 2, 'a') + "\"";
    EXPECT_TRUE(read_body(exact));
    EXPECT_EQ(read_body(exact + " ").error().display(), "解析错误: OAuth 响应超过大小限制");
    EXPECT_EQ(extract_oauth_error_code(*read_body(exact)), std::nullopt);
    // The space, the "!" and the "é" are dropped and the rest is joined. The next checks cut a
    // long code to 64 characters and treat a code with nothing left, or one that is no string, as
    // none, so a server's text reaches messages only in this reduced form.
    EXPECT_EQ(extract_oauth_error_code(Json{{"error", "in valid_grant!é"}}), "invalid_grant");
    EXPECT_EQ(extract_oauth_error_code(Json{{"error", std::string(100, 'x')}})->size(), 64u);
    EXPECT_EQ(extract_oauth_error_code(Json{{"error", "!!"}}), std::nullopt);
    EXPECT_EQ(extract_oauth_error_code(Json{{"error", {{"code", "invalid_grant"}}}}), std::nullopt);
    EXPECT_EQ(extract_oauth_error_code(Json{{"error", "Invalid_Grant"}}), "Invalid_Grant") << "the case is kept";
    // A declared length over the bound is refused before the body is looked at.
    network::HttpResponse declared;
    declared.status = 200;
    declared.headers = {{"Content-Length", std::to_string(kXaiMaxReplyBytes + 1)}};
    declared.body = "{}";
    EXPECT_EQ(read_oauth_json_body(network::HttpResult<network::HttpResponse>(std::move(declared))).error().display(),
              "解析错误: OAuth 响应超过大小限制");
    EXPECT_EQ(format_xai_http_error(400, Json{{"error", 3}}), "HTTP 400");
    EXPECT_EQ(format_xai_http_error(400, Json{{"error", "bad_request"}}), "HTTP 400 (bad_request)");

    // Token replies: lifetimes, blank tokens, claims.
    EXPECT_EQ(compute_token_expiry_ms(std::nullopt, 1000), 3'601'000);
    EXPECT_EQ(compute_token_expiry_ms(-5, 1000), 2000);
    EXPECT_EQ(compute_token_expiry_ms(INT64_MAX, 1000), INT64_MAX);
    EXPECT_EQ(compute_token_expiry_ms(0, 1000), 2000);
    EXPECT_EQ(compute_token_expiry_ms(3600, 1000), 3'601'000);
    // The lifetime must be written as a whole number that fits 64 bits: a fraction and an exponent
    // are refused even where the value is whole, as is INT64_MAX + 1.
    for (const char* lifetime : {"1.5", "1e3", "9223372036854775808"})
        EXPECT_EQ(parse_oauth_token_response(std::string(R"({"access_token":"a","expires_in":)") + lifetime + "}")
                      .error()
                      .display(),
                  "解析错误: OAuth Token 响应字段无效")
            << lifetime;
    auto without = parse_oauth_token_response(R"({"access_token":"a","expires_in":null,"id_token":null})");
    ASSERT_TRUE(without);
    EXPECT_EQ(without->expires_in, std::nullopt);
    EXPECT_EQ(without->id_token, std::nullopt);
    EXPECT_EQ(require_access_token("   ").error().display(), "OAuth Token 获取失败: 成功响应缺少 access_token");
    EXPECT_TRUE(require_access_token(" a "));
    EXPECT_TRUE(decode_xai_token_claims(jwt(Json{{"sub", "u1"}, {"email", nullptr}})));
    EXPECT_FALSE(decode_xai_token_claims(jwt(Json{{"sub", 1}})));
    // The claims would decode but for the "=": base64url padding is not accepted in a token part.
    EXPECT_FALSE(decode_xai_token_claims("h." + quvix::test::base64url(R"({"sub":"u1"})") + "=.s"));
    EXPECT_FALSE(decode_xai_token_claims("no-dots"));
    // Read as a record: the array form takes the claims in order, missing ones being none.
    auto listed = decode_xai_token_claims("h." + quvix::test::base64url(R"(["u3","e@x"])") + ".s");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->sub, "u3");
    EXPECT_EQ(listed->email, "e@x");
    EXPECT_EQ(listed->name, std::nullopt);
    EXPECT_TRUE(decode_xai_token_claims("h." + quvix::test::base64url("[]") + ".s"));
    // The identity: the id token's claims, the access token's only when the id token's do not decode.
    OAuthTokenResponse reply{jwt(Json{{"sub", "from-access"}}), {}, jwt(Json{{"email", "e@x"}}), {}};
    // The id token decodes but has no sub. That is the final answer: the access token's sub is not
    // used to fill the gap, only to replace an id token that cannot be decoded at all.
    EXPECT_FALSE(xai_identity_from_tokens(reply));
    reply.id_token = "garbage";
    EXPECT_EQ(xai_identity_from_tokens(reply)->account_id, "from-access");
    // The sub is trimmed to "u2". The empty email counts as none, and the name does not take its
    // place as login.
    reply.id_token = jwt(Json{{"sub", " u2 "}, {"email", ""}, {"name", "N"}});
    auto identity = xai_identity_from_tokens(reply);
    EXPECT_EQ(identity->account_id, "u2");
    EXPECT_EQ(identity->login, std::nullopt);
}

TEST_F(XaiSignin, RefreshRotatesTheTokenOncePerAccount) {
    store_accounts(Json{{"u1", {{"account_id", "u1"}, {"refresh_token", "r1"}, {"authenticated_at", 10}}}});
    std::atomic<int> refreshes{0};
    stub().on("POST /oauth2/token", [&](const StubRequest& r) {
        // The body is compared whole, which fixes the order of the fields and the escapes: a space
        // in the scope goes as %20 and a colon as %3A.
        EXPECT_EQ(r.body, "grant_type=refresh_token&client_id=00000000-0000-4000-8000-000000000000&refresh_token=r1"
                          "&scope=openid%20profile%20email%20offline_access%20grok-cli%3Aaccess%20api%3Aaccess");
        ++refreshes;
        return StubReply{200, R"({"access_token":" at1 ","refresh_token":"r2","expires_in":3600})"};
    });
    auto m = manager();
    std::vector<std::thread> threads;
    // Sized before any thread starts, so each thread writes its own element and the vector never
    // moves. Errors are stored as text too and would show up in the comparison below.
    std::vector<std::string> tokens(10);
    for (int i = 0; i < 10; ++i)
        threads.emplace_back([&, i] {
            auto t = m->protocol().get_xai_access_token("u1");
            tokens[i] = t ? *t : t.error().display();
        });
    for (auto& t : threads) t.join();
    // Ten callers at once share one refresh. A second request with r1 would matter, because the
    // first reply has already replaced it with r2. The access token is handed out with its spaces,
    // just as it came.
    EXPECT_EQ(refreshes.load(), 1);
    for (const auto& t : tokens) EXPECT_EQ(t, " at1 ");
    EXPECT_EQ(stored_token("u1"), "r2");
    EXPECT_EQ(mode_of(data_dir() / "xai_oauth_auth.json"), 0600u);

    // Exactly 60 s left is still served; one millisecond less refreshes.
    clock = clock + 3'600'000 - 60'000;
    EXPECT_EQ(*m->protocol().get_xai_access_token("u1"), " at1 ");
    clock = clock + 1;
    // A refresh token of spaces only is no rotation: r2 remains the account's token and only the
    // access token changes.
    stub().reply("POST /oauth2/token", 200, R"({"access_token":"at2","refresh_token":"  "})");
    const std::string file_before = read_file(data_dir() / "xai_oauth_auth.json");
    EXPECT_EQ(*m->protocol().get_xai_access_token("u1"), "at2");
    EXPECT_EQ(read_file(data_dir() / "xai_oauth_auth.json"), file_before) << "a blank rotation writes nothing";
    // A rotated token is stored as sent, its spaces included.
    clock = clock + 3'600'000;
    stub().reply("POST /oauth2/token", 200, R"({"access_token":"at3","refresh_token":" r3 "})");
    // The reply for at2 gave no lifetime, so the default of 3600 s applied, and the hour added to
    // the clock has used it up.
    EXPECT_EQ(*m->protocol().get_xai_access_token("u1"), "at3");
    EXPECT_EQ(stored_token("u1"), " r3 ");
    EXPECT_EQ(m->protocol().get_xai_access_token("").error().display(), "账号不存在: ");
    // The cached token alone: the id as given, and none for an account that must sign in again.
    EXPECT_EQ(m->protocol().get_cached_xai_access_token("u1"), "at3");
    EXPECT_EQ(m->protocol().get_cached_xai_access_token(" u1"), std::nullopt);
    // Marking the account hides its cached token at once, although by the clock it has not
    // expired, and the next request is refused without asking the server.
    ASSERT_TRUE(m->store().mark_xai_account_requires_reauth("u1"));
    EXPECT_EQ(m->protocol().get_cached_xai_access_token("u1"), std::nullopt);
    const auto sent = stub().count("POST /oauth2/token");
    EXPECT_EQ(m->protocol().get_xai_access_token("u1").error().display(), "账号需要重新登录: u1");
    EXPECT_EQ(stub().count("POST /oauth2/token"), sent);
}

// An account signed out while its refresh finishes: the token it got is not kept for the
// account's next sign-in. The removal runs on another thread the moment the token is being
// cached; it either finishes first (and the token must not be cached after it) or waits.
TEST_F(XaiSignin, ATokenRefreshedAsItsAccountGoesIsNotKeptForTheNextSignIn) {
    store_accounts(Json{{"u1", {{"account_id", "u1"}, {"refresh_token", "r1"}, {"authenticated_at", 10}}}});
    // Set by the refresh reply and taken back by the next reading of the clock, which is how the
    // removal is made to start between the reply and the caching of its token.
    std::atomic<bool> armed{false};
    std::shared_ptr<XaiOAuthManager> m;
    std::future<XaiResult<void>> removal;
    // The callbacks take `m` by reference because it is empty until create() returns. A clock
    // reading during creation does not touch it, since `armed` is still false then.
    m = XaiOAuthManager::create(data_dir(), {.http = [this] { return stub().client(std::chrono::seconds(5)); },
                                             .now_ms =
                                                 [&] {
                                                     if (armed.exchange(false)) {
                                                         removal = std::async(std::launch::async, [&] {
                                                             return m->store().remove_xai_account("u1");
                                                         });
                                                         // The wait has a limit because the removal may
                                                         // itself be waiting for a lock held by the thread
                                                         // that is reading the clock; waiting without end
                                                         // would then block both. After 2 s the refresh goes
                                                         // on and the removal finishes later.
                                                         removal.wait_for(std::chrono::seconds(2));
                                                     }
                                                     return clock.load();
                                                 }});
    int refreshes = 0;
    stub().on("POST /oauth2/token", [&](const StubRequest&) {
        // Assigns the result of the comparison, so only the first refresh arms the removal; the
        // second, after the new sign-in, runs undisturbed.
        armed = ++refreshes == 1;
        return StubReply{200, fmt::format(R"({{"access_token":"at{}","expires_in":3600}})", refreshes)};
    });
    EXPECT_EQ(*m->protocol().get_xai_access_token("u1"), "at1");
    ASSERT_TRUE(removal.valid());
    ASSERT_TRUE(removal.get());
    // The same id signs in again. If at1 had stayed in the cache, the next call would return it
    // and `refreshes` would stay at 1; at2 shows that the new sign-in did its own refresh.
    ASSERT_TRUE(m->store().add_xai_account("u1", std::nullopt, "r9"));
    EXPECT_EQ(*m->protocol().get_xai_access_token("u1"), "at2");
    EXPECT_EQ(refreshes, 2);
}

TEST_F(XaiSignin, RejectedRefreshMarksTheAccountAndRechoosesTheDefault) {
    struct Case {
        int status;
        std::string body;
        bool marks;
        std::string text;
    };
    // An account is marked for invalid_grant or invalid_token, even with status 200, for 401 and
    // 403 whatever the body, and for a 400 whose body is no JSON. A 400 with any other code, a 429
    // and a 500 leave it usable, since they do not say that the token itself was refused. The last
    // body is 70,002 bytes, over the size bound, so its content is never judged.
    const std::vector<Case> cases = {
        {400, R"({"error":"invalid_grant"})", true, "账号需要重新登录: u1"},
        {200, R"({"error":"invalid_token"})", true, "账号需要重新登录: u1"},
        {401, R"({"error":"other"})", true, "账号需要重新登录: u1"},
        {403, "<html/>", true, "账号需要重新登录: u1"},
        {400, "not json", true, "账号需要重新登录: u1"},
        {400, R"({"error":"invalid_request"})", false, "OAuth Token 获取失败: HTTP 400 (invalid_request)"},
        // The code is compared as it came: another case, or an object, is no rejection.
        {400, R"({"error":"Invalid_Grant"})", false, "OAuth Token 获取失败: HTTP 400 (Invalid_Grant)"},
        {400, R"({"error":{"code":"invalid_grant"}})", false, "OAuth Token 获取失败: HTTP 400"},
        {429, "{}", false, "OAuth Token 获取失败: HTTP 429"},
        {200, R"({"error":"slow_down","access_token":"a"})", false, "OAuth Token 获取失败: HTTP 200 (slow_down)"},
        {200, R"({"access_token":"  "})", false, "OAuth Token 获取失败: 成功响应缺少 access_token"},
        {500, "<html>oops</html>", false, "解析错误: OAuth 响应不是有效 JSON"},
        {200, R"({"token_type":"x"})", false, "解析错误: OAuth Token 响应字段无效"},
        {200, "\"" + std::string(70'000, 'a') + "\"", false, "解析错误: OAuth 响应超过大小限制"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 40));
        // Written anew for each row, with a new manager below, so a marking from one row cannot
        // reach the next. u1 is refreshed by id although u2 is the default.
        store_accounts(Json{{"u1", {{"account_id", "u1"}, {"refresh_token", "r1"}, {"authenticated_at", 30}}},
                            {"u2", {{"account_id", "u2"}, {"refresh_token", "q1"}, {"authenticated_at", 20}}}},
                       std::string("u2"));
        stub().reply("POST /oauth2/token", c.status, c.body);
        auto m = manager();
        auto token = m->protocol().get_xai_access_token("u1");
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error().display(), c.text);
        EXPECT_EQ(stored()["accounts"]["u1"].value("requires_reauth", false), c.marks);
        // A marking re-chooses the default by the fallback rule, whichever it was.
        EXPECT_EQ(stored()["default_account_id"], c.marks ? "u2" : "u2");
        if (c.marks) {
            const auto before = stub().count("POST /oauth2/token");
            EXPECT_EQ(m->protocol().get_xai_access_token("u1").error().display(), "账号需要重新登录: u1");
            EXPECT_EQ(stub().count("POST /oauth2/token"), before); // no request for a marked account
            // The list starts with the default account, u2, so the marked u1 is the last of the
            // two.
            EXPECT_TRUE(m->store().xai_oauth_status().accounts.back().reauth_required);
        }
    }
}

// A marking chooses the default afresh: the latest usable account even over another usable
// default, and none when no account is usable.
TEST_F(XaiSignin, AMarkingRechoosesTheDefaultFromTheUsableAccounts) {
    // Marking u1 leaves u2 with 20 and u3 with 25, and u3 becomes the default although u2 was the
    // stored one and is still usable. Marking u2 then changes nothing for u3, and marking u3
    // leaves nobody to choose.
    store_accounts(Json{{"u1", {{"account_id", "u1"}, {"refresh_token", "r1"}, {"authenticated_at", 30}}},
                        {"u2", {{"account_id", "u2"}, {"refresh_token", "q1"}, {"authenticated_at", 20}}},
                        {"u3", {{"account_id", "u3"}, {"refresh_token", "s1"}, {"authenticated_at", 25}}}},
                   std::string("u2"));
    stub().reply("POST /oauth2/token", 400, R"({"error":"invalid_grant"})");
    auto m = manager();
    EXPECT_EQ(m->protocol().get_xai_access_token("u1").error().display(), "账号需要重新登录: u1");
    EXPECT_EQ(stored()["default_account_id"], "u3");
    EXPECT_EQ(m->protocol().get_xai_access_token("u2").error().display(), "账号需要重新登录: u2");
    EXPECT_EQ(m->protocol().get_xai_access_token("u3").error().display(), "账号需要重新登录: u3");
    // After a marking the key is written as null, whereas a removal that leaves no usable account
    // drops it from the file.
    EXPECT_TRUE(stored()["default_account_id"].is_null()) << stored();
}

// Between usable accounts signed in at the same moment the fallback is the one whose id sorts
// first byte-wise ("B" before "a"), whatever order the file lists them in.
TEST_F(XaiSignin, AMarkingBreaksATieOnTimeByTheSmallestId) {
    // Three accounts share the time 25. By bytes "B" (0x42) comes before "a" (0x61) and "za"
    // (0x7a); an order that ignored case would choose "a".
    store_accounts(Json{{"u1", {{"account_id", "u1"}, {"refresh_token", "r1"}, {"authenticated_at", 30}}},
                        {"za", {{"account_id", "za"}, {"refresh_token", "q1"}, {"authenticated_at", 25}}},
                        {"a", {{"account_id", "a"}, {"refresh_token", "s1"}, {"authenticated_at", 25}}},
                        {"B", {{"account_id", "B"}, {"refresh_token", "t1"}, {"authenticated_at", 25}}},
                        {"old", {{"account_id", "old"}, {"refresh_token", "o1"}, {"authenticated_at", 5}}}},
                   std::string("u1"));
    stub().reply("POST /oauth2/token", 400, R"({"error":"invalid_grant"})");
    auto m = manager();
    EXPECT_EQ(m->protocol().get_xai_access_token("u1").error().display(), "账号需要重新登录: u1");
    EXPECT_EQ(stored()["default_account_id"], "B") << stored();
}

TEST_F(XaiSignin, AccountsStatusDefaultRemovalAndLogout) {
    auto m = manager();
    const auto empty = m->store().xai_oauth_status();
    EXPECT_TRUE(empty.accounts.empty());
    EXPECT_FALSE(empty.authenticated);
    EXPECT_FALSE(empty.default_account_id);
    clock = 100'000;
    ASSERT_TRUE(m->store().add_xai_account("0123456789abcdef", std::nullopt, "r"));
    clock = 200'000;
    ASSERT_TRUE(m->store().add_xai_account("u2", std::string("b@x"), "r2"));
    auto status = m->store().xai_oauth_status();
    // The first account stays default; the list shows it first.
    EXPECT_EQ(status.default_account_id, "0123456789abcdef");
    // An account without a login is shown by the first 12 characters of its id. The field
    // github_domain belongs to the account shape shared by all providers and carries the xAI
    // domain here.
    EXPECT_EQ(status.accounts.front().login, "xAI (0123456789ab)");
    EXPECT_EQ(status.accounts.front().github_domain, "x.ai");

    // The default-account command reaches the same manager, through the unified frame that
    // checks the provider id first.
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    // The state holds the same manager as `m`, so what the command changes can be read back
    // through m's store and file.
    app.manage(std::make_shared<XaiOAuthState>(XaiOAuthState{.manager = m}));
    const auto set_default = [&](std::string provider, std::string account) {
        clients::UnifiedSignInArgs args;
        args.auth_provider = std::move(provider);
        args.account_id = std::move(account);
        return services::signin::auth_set_default_account(app, args);
    };
    EXPECT_EQ(set_default("xai_oauth", "u2"), Json(nullptr));
    EXPECT_EQ(stored()["default_account_id"], "u2");
    EXPECT_EQ(set_default("xai_oauth", "").error(), "账号不存在: ");
    // u2 is a stored xAI account, so the refusal comes from the provider check and not from a
    // failed search for the account.
    EXPECT_EQ(set_default("claude_official", "u2").error(),
              "Claude accounts are used through the official provider card bound to them");

    // A sign-in cancelled meanwhile adds nothing.
    EXPECT_EQ(m->protocol()
                  .store_signed_in_account("u3", std::nullopt, "r3", {"at", 0}, std::string("gone"))
                  .error()
                  .display(),
              "OAuth Token 获取失败: 登录已取消，请重新启动登录");
    ASSERT_TRUE(m->store().remove_xai_account("u2"));
    EXPECT_EQ(m->store().resolve_xai_default_account_id(), "0123456789abcdef");
    EXPECT_EQ(m->store().remove_xai_account("u2").error().display(), "账号不存在: u2");
    ASSERT_TRUE(m->store().clear_xai_accounts());
    EXPECT_FALSE(fs::exists(data_dir() / "xai_oauth_auth.json"));
    EXPECT_TRUE(m->store().xai_oauth_status().accounts.empty());
}

// A stored default naming a marked account resolves to the newest usable one, equal times to
// the smaller id. Signing the marked account in again makes it usable with a new time, and the
// default when the stored one is not usable; removing another account while the stored default
// is marked leaves no stored default. An empty file loads silently; a save starts with version 1.
TEST_F(XaiSignin, DefaultsFollowMarkingSigningInAgainAndRemoval) {
    write_file(data_dir() / "xai_oauth_auth.json", "{}");
    {
        quvix::test::TargetLogCapture log("quvix_lib::accounts::xai_oauth_auth");
        auto m = manager();
        EXPECT_TRUE(m->store().xai_oauth_status().accounts.empty());
        EXPECT_TRUE(log.lines().empty());
    }
    const auto account = [](const char* id, std::int64_t at, bool marked) {
        return Json{{"account_id", id}, {"refresh_token", "r"}, {"authenticated_at", at}, {"requires_reauth", marked}};
    };
    // The stored default m is the newest with 90 but marked. Among the usable, a and b tie at 50,
    // so the default resolves to "a", while the file goes on naming m until something is saved.
    store_accounts(Json{{"m", account("m", 90, true)}, {"b", account("b", 50, false)}, {"a", account("a", 50, false)}},
                   std::string("m"));
    auto m = manager();
    EXPECT_EQ(m->store().resolve_xai_default_account_id(), "a");
    // A marked account cannot be chosen as the default, nor one that is not stored.
    EXPECT_EQ(m->store().set_default_xai_account("m").error().display(), "账号需要重新登录: m");
    EXPECT_EQ(m->store().set_default_xai_account("").error().display(), "账号不存在: ");
    EXPECT_EQ(stored()["default_account_id"], "m") << "the file is left as it was";

    clock = 2'000'000'000'000;
    auto again = m->store().add_xai_account("m", std::string("back"), "r2");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->reauth_required);
    const Json saved = stored();
    // Json keeps its keys in the order written, so begin() is the first key of the file; in sorted
    // order it would be "accounts".
    EXPECT_EQ(saved.begin().key(), "version");
    EXPECT_EQ(saved["version"], 1);
    EXPECT_EQ(saved["default_account_id"], "m");
    EXPECT_EQ(saved["accounts"]["m"]["authenticated_at"], 2'000'000'000);
    EXPECT_EQ(saved["accounts"]["m"]["requires_reauth"], false);

    store_accounts(Json{{"m", account("m", 90, true)}, {"b", account("b", 50, false)}}, std::string("m"));
    m = manager();
    // Only m is left and it is marked, so there is no usable account to take over. The removal
    // therefore drops the stored default instead of leaving it on m.
    ASSERT_TRUE(m->store().remove_xai_account("b"));
    EXPECT_FALSE(stored().contains("default_account_id"));
    EXPECT_EQ(m->store().resolve_xai_default_account_id(), std::nullopt);
}

TEST_F(XaiSignin, UnreadableStoreIsKeptAside) {
    // One account without its refresh token, one document with a key given twice, and one text
    // that is no JSON. All three must take the same way: a warning, an empty account list, and the
    // old file kept under a new name.
    for (const std::string bad : {R"({"accounts":{"u":{"account_id":"u","authenticated_at":1}}})",
                                  R"({"version":1,"version":1})", "not json"}) {
        // Clears what the last round left, including its kept file, so that the count of exactly
        // one below belongs to this round.
        for (const auto& e : fs::directory_iterator(data_dir())) fs::remove_all(e.path());
        write_file(data_dir() / "xai_oauth_auth.json", bad);
        quvix::test::TargetLogCapture log("quvix_lib::accounts::xai_oauth_auth");
        auto m = manager();
        EXPECT_TRUE(m->store().xai_oauth_status().accounts.empty());
        const auto lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("warning [XaiOAuth] 加载存储失败: ");
        })) << bad;
        auto kept = files_starting("xai_oauth_auth.json.broken-");
        ASSERT_EQ(kept.size(), 1u) << bad;
        EXPECT_EQ(read_file(data_dir() / kept[0]), bad);
        ASSERT_TRUE(m->store().add_xai_account("n", std::nullopt, "r"));
        EXPECT_EQ(read_file(data_dir() / kept[0]), bad);
    }
}

// Only a stored account that needs no new sign-in becomes the default; a refusal changes nothing.
TEST_F(XaiSignin, TheDefaultIsAStoredAccountThatNeedsNoNewSignIn) {
    store_accounts(Json{
        {"u1", {{"account_id", "u1"}, {"refresh_token", "r1"}, {"authenticated_at", 10}}},
        {"u2", {{"account_id", "u2"}, {"refresh_token", "r2"}, {"authenticated_at", 5}, {"requires_reauth", true}}}});
    auto m = manager();
    const std::string before = read_file(data_dir() / "xai_oauth_auth.json");
    EXPECT_EQ(m->store().set_default_xai_account("u2").error().display(), "账号需要重新登录: u2");
    EXPECT_EQ(m->store().set_default_xai_account("").error().display(), "账号不存在: ");
    EXPECT_EQ(read_file(data_dir() / "xai_oauth_auth.json"), before);
    ASSERT_TRUE(m->store().set_default_xai_account("u1"));
    EXPECT_EQ(parse_xai_oauth_store(read_file(data_dir() / "xai_oauth_auth.json"))->default_account_id, "u1");

    // Every account needing a new sign-in: none is default, nobody counts as signed in, and the
    // list still shows them all.
    store_accounts(
        Json{{"u1",
              {{"account_id", "u1"}, {"refresh_token", "r1"}, {"authenticated_at", 10}, {"requires_reauth", true}}},
             {"u2",
              {{"account_id", "u2"}, {"refresh_token", "r2"}, {"authenticated_at", 5}, {"requires_reauth", true}}}},
        std::string("u1"));
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    // manager() is called only now, after the file was rewritten, so this state sees both accounts
    // as marked while the older `m` still holds the earlier ones.
    app.manage(std::make_shared<XaiOAuthState>(XaiOAuthState{.manager = manager()}));
    clients::UnifiedSignInArgs args;
    args.auth_provider = "xai_oauth";
    auto status = services::signin::auth_get_status(app, args);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["authenticated"], false);
    EXPECT_EQ((*status)["default_account_id"], nullptr);
    ASSERT_EQ((*status)["accounts"].size(), 2u);
    // The file names u1 as default, but a marked account is not shown as one, neither in
    // default_account_id nor here.
    for (const auto& account : (*status)["accounts"]) EXPECT_EQ(account["is_default"], false) << account;
}

// Refresh tokens are sealed on disk and plain in memory; a plain file of an older run reads as
// it is and is sealed at its next save. One this machine cannot open reads as absent with one
// warning, sends no refresh, and is written back as it was.
TEST_F(XaiSignin, TokensAreSealedOnDiskAndPlainInMemory) {
    store_accounts(Json{{"u1", {{"account_id", "u1"}, {"refresh_token", "rt-plain-1"}, {"authenticated_at", 10}}},
                        {"u2", {{"account_id", "u2"}, {"refresh_token", "rt-plain-2"}, {"authenticated_at", 5}}}});
    auto m = manager();
    EXPECT_EQ(m->store().find_account("u1")->refresh_token, "rt-plain-1");
    // Any save would do: choosing a default rewrites the whole file, and that seals both tokens,
    // not just that of the account chosen.
    ASSERT_TRUE(m->store().set_default_xai_account("u2"));
    const std::string bytes = read_file(data_dir() / "xai_oauth_auth.json");
    EXPECT_EQ(bytes.find("rt-plain"), std::string::npos);
    auto on_disk = parse_xai_oauth_store(bytes);
    ASSERT_TRUE(on_disk);
    EXPECT_TRUE(platform::is_protected_secret(on_disk->accounts.at("u1").refresh_token));
    // Writing out what was parsed gives the same bytes, so reading a file and saving it unchanged
    // does not alter it.
    EXPECT_EQ(bytes, xai_oauth_store_text(on_disk->accounts, on_disk->default_account_id));
    m = manager();
    EXPECT_EQ(m->store().find_account("u1"), (XaiAccountData{"u1", std::nullopt, "rt-plain-1", 10, false}));
    EXPECT_EQ(m->store().find_account("u2")->refresh_token, "rt-plain-2");

    platform::MemoryCredentialStore elsewhere;
    std::string foreign;
    {
        // The token is sealed while another credential store is in force. When the block ends, the
        // fixture's own store applies again, and it has no key that opens this token, as with a
        // file brought from another machine.
        platform::testing::ScopedCredentialStoreOverride other(elsewhere);
        foreign = platform::protect_secret("rt-x").value();
    }
    store_accounts(Json{{"x", {{"account_id", "x"}, {"refresh_token", foreign}, {"authenticated_at", 9}}},
                        {"p", {{"account_id", "p"}, {"refresh_token", "rt-p"}, {"authenticated_at", 8}}}},
                   std::string("p"));
    const std::string text = read_file(data_dir() / "xai_oauth_auth.json");
    {
        quvix::test::TargetLogCapture log("quvix_lib::accounts::xai_oauth_auth");
        m = manager();
        std::size_t warnings = 0;
        for (const auto& line : log.lines()) {
            if (!line.starts_with("warning ")) continue;
            ++warnings;
            EXPECT_NE(line.find("1 个令牌无法解密"), std::string::npos) << line;
        }
        EXPECT_EQ(warnings, 1u);
    }
    // A token that cannot be opened is an empty string in memory, and the other account is not
    // affected. Loading alone must not write, or the sealed text of x could be lost; the file is
    // compared byte for byte below.
    EXPECT_EQ(m->store().find_account("x")->refresh_token, "");
    EXPECT_EQ(m->store().find_account("p")->refresh_token, "rt-p");
    EXPECT_EQ(read_file(data_dir() / "xai_oauth_auth.json"), text);
    EXPECT_TRUE(files_starting("xai_oauth_auth.json.broken-").empty());
    // The caller gets the same message as for a marked account, because a new sign-in is the way
    // out in both cases.
    EXPECT_EQ(m->protocol().get_xai_access_token("x").error().display(), "账号需要重新登录: x");
    EXPECT_EQ(stub().count("POST /oauth2/token"), 0u);
    EXPECT_EQ(stored()["accounts"]["x"]["refresh_token"], foreign);
    EXPECT_EQ(stored_token("p"), "rt-p");
}

TEST_F(XaiSignin, ModelsAreSortedByIdBytes) {
    store_accounts(Json{{"u1", {{"account_id", "u1"}, {"refresh_token", "r1"}, {"authenticated_at", 10}}}});
    stub().reply("POST /oauth2/token", 200, R"({"access_token":"at"})");
    stub().on("GET /v1/models", [](const StubRequest& r) {
        EXPECT_EQ(r.headers.at("authorization"), "Bearer at");
        return StubReply{
            200, R"({"data":[{"id":"grok-b","owned_by":"xai"},{"id":"Grok"},{"id":"grok"},{"id":"grok-b","x":1}]})"};
    });
    auto m = manager();
    auto models = m->api().models(std::string("  u1 "));
    ASSERT_TRUE(models) << models.error();
    // "G" (0x47) sorts before "g" (0x67), and "grok" before "grok-b", which it begins. Both grok-b
    // entries are kept, in the order of the reply, and a missing owned_by is written as null.
    EXPECT_EQ(fetched_xai_models_json(*models),
              Json::parse(R"([{"id":"Grok","ownedBy":null},{"id":"grok","ownedBy":null},)"
                          R"({"id":"grok-b","ownedBy":"xai"},{"id":"grok-b","ownedBy":null}])"));
    // A "data" that is null is an error, while a reply without "data" is an empty list, as the
    // "{}" further down shows.
    stub().reply("GET /v1/models", 200, R"({"data":null})");
    EXPECT_EQ(m->api().models(std::nullopt).error(), "xAI models response was not valid JSON");
    stub().reply("GET /v1/models", 401, "");
    EXPECT_EQ(m->api().models(std::nullopt).error(), "xAI models request failed: HTTP 401");
    // The refusal changed no account: the next listing goes through.
    stub().reply("GET /v1/models", 200, "{}");
    auto after = m->api().models(std::nullopt);
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(after->empty());
    const auto asked = stub().count("GET /v1/models");
    // Without a token no request may go out: an unknown id names itself in the error, and spaces
    // alone ask for the default account, which no longer exists after the removal.
    EXPECT_EQ(m->api().models(std::string("nobody")).error(), "xAI OAuth token unavailable: 账号不存在: nobody");
    EXPECT_TRUE(m->store().remove_xai_account("u1"));
    EXPECT_EQ(m->api().models(std::string(" ")).error(), "No usable xAI account available");
    EXPECT_EQ(stub().count("GET /v1/models"), asked) << "a listing without a token asked for the models";
}

TEST_F(XaiSignin, CreditsThroughTheGrpcWebBillingCall) {
    // The billing call goes through the process-wide client; one that an earlier test built
    // trusts another certificate store than this test's.
    network::reset_global_http_client_for_testing();
    store_accounts(Json{{"u1", {{"account_id", "u1"}, {"refresh_token", "r1"}, {"authenticated_at", 10}}}});
    stub().reply("POST /oauth2/token", 200, R"({"access_token":"at"})");
    // One data frame: field 1 (fixed32) = 37.5.
    std::string message = std::string("\x0d", 1);
    // 37.5 has an exact binary form, so it survives the trip as a 32-bit float. The bytes are
    // copied in the machine's own order, which matches protobuf on a little-endian machine.
    const float percent = 37.5f;
    message.append(reinterpret_cast<const char*>(&percent), 4);
    std::string frame(1, '\0');
    // The zero byte before this marks a data frame; then comes the length, high byte first. One
    // tag byte and four float bytes make 5, so the header is 00 00 00 00 05.
    for (int shift : {24, 16, 8, 0}) frame += static_cast<char>((message.size() >> shift) & 0xff);
    frame += message;
    stub().on("POST /grok_api_v2.GrokBuildBilling/GetGrokCreditsConfig", [frame](const StubRequest& r) {
        EXPECT_EQ(r.headers.at("authorization"), "Bearer at");
        // The request is an empty message in the same framing: a zero flag and a length of zero
        // make five zero bytes.
        EXPECT_EQ(r.body, std::string(5, '\0'));
        return StubReply{200, frame, "application/grpc-web+proto"};
    });
    auto m = manager();
    auto quota = m->api().quota(std::nullopt);
    ASSERT_TRUE(quota) << quota.error();
    ASSERT_TRUE(quota->success);
    ASSERT_EQ(quota->tiers.size(), 1u);
    EXPECT_EQ(quota->tiers[0].name, "credits");
    EXPECT_DOUBLE_EQ(quota->tiers[0].utilization, 37.5);
    EXPECT_EQ(quota->tool, "xai_oauth");

    // An id with spaces around it names the trimmed account; spaces alone name the default.
    for (const std::string given : {"  u1  ", "   "}) {
        auto again = m->api().quota(given);
        ASSERT_TRUE(again && again->success) << given;
    }
    // The call itself succeeds and the failure is told inside the result, unlike models(), which
    // returns it as an error.
    auto none = manager()->api().quota(std::string("missing"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->error, "xAI OAuth token unavailable: 账号不存在: missing");

    // No account at all: not found, and nothing is asked of the billing service.
    store_accounts(Json::object());
    const auto billed = stub().count("POST /grok_api_v2.GrokBuildBilling/GetGrokCreditsConfig");
    // A new manager reads the emptied file; `m` would still know u1. With nobody signed in this is
    // a status of its own, NotFound, rather than a failed request.
    auto nobody = manager()->api().quota(std::nullopt);
    ASSERT_TRUE(nobody);
    EXPECT_FALSE(nobody->success);
    EXPECT_EQ(nobody->credentialStatus, quvix::CredentialStatus::NotFound);
    EXPECT_EQ(stub().count("POST /grok_api_v2.GrokBuildBilling/GetGrokCreditsConfig"), billed);
}

TEST_F(XaiSignin, DeviceSignInThroughTheUnifiedArms) {
    auto state = std::make_shared<clients::grokbuild::signin::XaiOAuthState>(
        clients::grokbuild::signin::XaiOAuthState{.manager = manager()});
    struct Timing {
        int interval, expires_in;
        std::uint64_t poll, lifetime;
    };
    // The poll time is the server's interval, held between 1 and 60 s, plus 3: 5 gives 8, 0 gives
    // 1 + 3 = 4, and 90 gives 60 + 3 = 63. The lifetime is held between 1 s and one day: 0 gives 1
    // and 100000 gives 86400. All rows use the device code "dc", so the polls below go by the last
    // one.
    for (const Timing& t : std::vector<Timing>{{5, 900, 8, 900}, {0, 0, 4, 1}, {90, 100000, 63, 86400}}) {
        stub().reply("POST /oauth2/device", 200,
                     Json{{"device_code", "dc"},
                          {"user_code", "U-1"},
                          {"verification_uri", "https://x/d"},
                          {"verification_uri_complete", "https://x/d?c=U-1"},
                          {"expires_in", t.expires_in},
                          {"interval", t.interval}}
                         .dump());
        auto started = xai_login_start(*state);
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(started->interval, t.poll);
        EXPECT_EQ(started->expires_in, t.lifetime);
        EXPECT_EQ(started->verification_uri, "https://x/d?c=U-1");
    }
    EXPECT_EQ(xai_poll_for_account(*state, "unknown").error(),
              "OAuth Token 获取失败: Device Code 不存在，请重新启动登录");

    // Pending, then slow_down (the interval grows by 5), then success.
    stub().reply("POST /oauth2/token", 400, R"({"error":"authorization_pending"})");
    // While the user has not yet agreed, the poll succeeds with null instead of an account;
    // callers must not take that as an error.
    EXPECT_EQ(*xai_poll_for_account(*state, "dc"), Json(nullptr));
    // An xAI sign-in cannot be given up by the command: it is refused and stays pollable below.
    {
        app::NullEventSink events;
        app::Application app{events, 1, 1};
        app.manage(state);
        clients::UnifiedSignInArgs args;
        args.auth_provider = "xai_oauth";
        args.device_code = "dc";
        EXPECT_EQ(services::signin::auth_cancel_login(app, args).error(),
                  "Login cancellation is only supported for Codex OAuth");
    }
    const auto polls = stub().count("POST /oauth2/token");
    EXPECT_EQ(*xai_poll_for_account(*state, "dc"), Json(nullptr)); // too early: no request
    EXPECT_EQ(stub().count("POST /oauth2/token"), polls);
    clock = clock + 63'000;
    stub().reply("POST /oauth2/token", 400, R"({"error":"slow_down"})");
    EXPECT_EQ(*xai_poll_for_account(*state, "dc"), Json(nullptr));
    clock = clock + 63'000;
    // The reply has no id token, so the account's id and login come from the claims in the access
    // token.
    stub().reply(
        "POST /oauth2/token", 200,
        Json{{"access_token", jwt(Json{{"sub", "acct-1"}, {"email", "me@x.ai"}})}, {"refresh_token", "rt"}}.dump());
    auto account = xai_poll_for_account(*state, "dc");
    ASSERT_TRUE(account) << account.error();
    // It is the first account, so it becomes the default. Its time is in seconds, the clock's
    // milliseconds divided by 1000, and the need for a new sign-in appears under two keys.
    EXPECT_EQ(
        *account,
        Json::parse(R"({"id":"acct-1","provider":"xai_oauth","login":"me@x.ai","avatar_url":null,)"
                    R"("authenticated_at":)" +
                    std::to_string(clock / 1000) +
                    R"(,"is_default":true,"github_domain":"x.ai","reauth_required":false,"requires_reauth":false})"));
    EXPECT_EQ(stored_token("acct-1"), "rt");
    // The access token of the sign-in is cached: no refresh is needed.
    const auto before = stub().count("POST /oauth2/token");
    EXPECT_TRUE(state->manager->protocol().get_xai_access_token("acct-1"));
    EXPECT_EQ(stub().count("POST /oauth2/token"), before);
    // The device code is used up.
    EXPECT_EQ(xai_poll_for_account(*state, "dc").error(), "OAuth Token 获取失败: Device Code 不存在，请重新启动登录");

    // Failures of the token reply store nothing.
    struct Case {
        int status;
        std::string body;
        std::string text;
    };
    // A sign-in needs more than a refresh does: a reply without a refresh token is refused here,
    // while a refresh keeps the token it has. The access token "no-claims" cannot be decoded, so
    // there is no stable id to store the account under. Each row starts a new sign-in, since a
    // failed one may no longer be pollable.
    for (const Case& c :
         std::vector<Case>{{400, R"({"error":"access_denied"})", "用户拒绝授权"},
                           {400, R"({"error":"expired_token"})", "Device Code 已过期"},
                           {200, R"({"access_token":"a"})", "OAuth Token 获取失败: 成功响应缺少 refresh_token"},
                           {200, R"({"access_token":"no-claims","refresh_token":"r"})",
                            "解析错误: xAI token 缺少稳定的 sub claim，未保存账号"},
                           {400, R"({"error":"invalid_grant"})", "OAuth Token 获取失败: HTTP 400 (invalid_grant)"},
                           {502, "<html>", "解析错误: OAuth 响应不是有效 JSON"}}) {
        stub().reply(
            "POST /oauth2/device", 200,
            R"({"device_code":"d2","user_code":"u","verification_uri":"https://x/d","expires_in":600,"interval":1})");
        ASSERT_TRUE(xai_login_start(*state));
        stub().reply("POST /oauth2/token", c.status, c.body);
        // 10 s are more than the 4 s that an interval of 1 gives and far less than the lifetime of
        // 600 s, so the poll sends its request and meets the reply set above.
        clock = clock + 10'000;
        EXPECT_EQ(xai_poll_for_account(*state, "d2").error(), c.text);
        // Only acct-1 from the successful sign-in is in the file.
        EXPECT_EQ(stored()["accounts"].size(), 1u);
    }
    EXPECT_EQ(xai_sign_out(*state), std::nullopt);
    EXPECT_FALSE(fs::exists(data_dir() / "xai_oauth_auth.json"));
}

TEST_F(XaiSignin, RotatedTokenSurvivesAFailedSaveAndIsWrittenLater) {
    store_accounts(Json{{"u1", {{"account_id", "u1"}, {"refresh_token", "r1"}, {"authenticated_at", 10}}}});
    auto m = manager();
    // Something the writer cannot replace now stands at the store's path.
    const fs::path store = data_dir() / "xai_oauth_auth.json";
    fs::remove(store);
    // A folder that is not empty cannot be replaced by a file, so the save after the refresh must
    // fail. The manager read r1 before this, and so still knows the account.
    fs::create_directories(store / "blocker");
    stub().reply("POST /oauth2/token", 200, R"({"access_token":"at","refresh_token":"r2"})");
    // xAI has spent r1: the new token is used and kept in memory rather than dropped.
    EXPECT_EQ(*m->protocol().get_xai_access_token("u1"), "at");
    EXPECT_EQ(m->store().accounts_snapshot().at("u1").refresh_token, "r2");
    // Takes the obstacle away but leaves no file, so what the flush writes has to come from
    // memory, where r2 was kept.
    fs::remove_all(store);
    m->flush_pending_save();
    EXPECT_EQ(stored_token("u1"), "r2");
}

} // namespace
