// The console client against the fake console: retries and their pauses, the per-account
// cool-down, one renewal for many requests that meet a 401, and writes that reach the
// console exactly once whatever happens to their reply.

#include <thread>

#include <gtest/gtest.h>

#include "services/quvix_console/console_client.h"
#include "services/quvix_console/console_client_testing.h"
#include "services/quvix_console/keys.h"
#include "services/quvix_console/quvix_fixture.h"
#include "support/log_capture.h"

namespace quvix::services::quvix_console {
namespace {

using ::quvix::testing::ConsoleFault;
using std::chrono::milliseconds;

constexpr const char* kSelf = "GET /api/user/self";

class QuvixConsoleClient : public test::QuvixFixture {};

std::string error_of(const Result<Json>& r) { return r ? std::string("<ok>") : r.error().display(); }

TEST_F(QuvixConsoleClient, ServerErrorsAreRetriedWithTheSpecifiedPauses) {
    auto session = sign_in();
    console().fail_next(kSelf, ConsoleFault::canned(503, R"({"message":"busy"})"));
    console().fail_next(kSelf, ConsoleFault::canned(503, R"({"message":"busy"})"));
    test::TargetLogCapture log("quvix_lib::commands::quvix_account");
    auto reply = send_quvix_console_request(session, "/api/user/self");
    ASSERT_TRUE(reply) << reply.error().display();
    EXPECT_EQ((*reply)["data"]["email"], "ada@example.com");
    EXPECT_EQ(console().arrivals(kSelf), 3u);
    EXPECT_EQ(pauses(), (std::vector<milliseconds>{milliseconds(250), milliseconds(750)}));
    EXPECT_TRUE(log.has("warning Quvix read request returned 503 Service Unavailable for /api/user/self (attempt 1/3); "
                        "retrying in 250ms"));
    EXPECT_TRUE(log.has("warning Quvix read request returned 503 Service Unavailable for /api/user/self (attempt 2/3); "
                        "retrying in 750ms"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find(session.access_token), std::string::npos) << line;
}

TEST_F(QuvixConsoleClient, AThirdFailureEndsWithTheRepliesTextOrTheBodyMessage) {
    auto session = sign_in();
    for (int i = 0; i < 3; ++i) console().fail_next(kSelf, ConsoleFault::canned(503, R"({"message":"维护中"})"));
    EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")), "维护中");
    for (int i = 0; i < 3; ++i) console().fail_next(kSelf, ConsoleFault::canned(503, "<html>busy</html>"));
    EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")), "Quvix 控制台返回内容异常，请稍后刷新");
    for (int i = 0; i < 3; ++i) console().fail_next(kSelf, ConsoleFault::canned(200, ""));
    EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")), "Quvix 控制台返回内容异常，请稍后刷新");
    for (int i = 0; i < 3; ++i) console().fail_next(kSelf, ConsoleFault::canned(503, "{}"));
    EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")),
              "Quvix 请求失败: 503 Service Unavailable");
    EXPECT_EQ(console().arrivals(kSelf), 12u);
}

TEST_F(QuvixConsoleClient, FailedRepliesAndTheirTexts) {
    auto session = sign_in();
    struct Case {
        int status;
        const char* body;
        const char* text;
    } cases[] = {
        {200, R"({"success":false,"message":"error","data":"分组不存在"})", "分组不存在"},
        {200, R"({"code":401,"msg":" "})", "Quvix 请求失败: 200 OK"},
        {200, R"({"success":false,"message":"余额不足"})", "余额不足"},
        {200, R"({"code":0,"message":"ok","data":1})", "<ok>"},
        {403, R"({})", "Quvix 请求失败: 403 Forbidden"},
        {302, R"({})", "Quvix 请求失败: 302 Found"},
    };
    for (const auto& c : cases) {
        console().fail_next(kSelf, ConsoleFault::canned(c.status, c.body, {{"Location", "https://elsewhere.test/"}}));
        EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")), c.text) << c.body;
    }
    // A 403 never starts a renewal.
    EXPECT_EQ(console().arrivals("POST /api/user/auth/refresh"), 0u);
    // A path that could change the host is refused before anything is sent.
    for (const char* path : {"@evil.test/", "api/user/self", "/api /x", "/a\\b"})
        EXPECT_FALSE(send_quvix_console_request(session, path)) << path;
}

TEST_F(QuvixConsoleClient, A429StartsTheAccountsCooldownForReadsAndWrites) {
    auto session = sign_in();
    console().fail_next(kSelf, ConsoleFault::canned(429, "{}", {{"Retry-After", "120"}}));
    EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")), "Quvix 请求过于频繁，请在 120 秒后重试");
    advance(milliseconds(1500));
    EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")), "Quvix 请求过于频繁，请在 119 秒后重试");
    EXPECT_EQ(error_of(send_quvix_console_write(session, "DELETE", "/api/token/1", std::nullopt)),
              "Quvix 请求过于频繁，请在 119 秒后重试");
    EXPECT_EQ(console().arrivals(kSelf), 1u);
    EXPECT_EQ(console().arrivals("DELETE /api/token/1"), 0u);

    // Another account is not held back.
    auto other = session;
    other.email = "bob@example.com";
    other.access_token = console().issue_token("bob@example.com");
    EXPECT_TRUE(send_quvix_console_request(other, "/api/user/self"));

    advance(milliseconds(119'000));
    EXPECT_TRUE(send_quvix_console_request(session, "/api/user/self"));
}

TEST_F(QuvixConsoleClient, CooldownLengthsFollowRetryAfter) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        const char* text;
    } cases[] = {
        {{}, "Quvix 请求过于频繁，请在 60 秒后重试"},
        {{{"Retry-After", "5"}}, "Quvix 请求过于频繁，请在 30 秒后重试"},
        {{{"Retry-After", "Thu, 01 Jan 2026 00:00:00 GMT"}}, "Quvix 请求过于频繁，请在 30 秒后重试"},
        {{{"Retry-After", "later"}}, "Quvix 请求过于频繁，请在 60 秒后重试"},
    };
    for (const auto& c : cases) {
        auto session = sign_in();
        console().fail_next(kSelf, ConsoleFault::canned(429, "{}", c.headers));
        EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")), c.text);
        advance(milliseconds(61'000));
    }
    // A wait longer than the clock can count still holds the account back.
    auto session = sign_in();
    console().fail_next(kSelf, ConsoleFault::canned(429, "{}", {{"Retry-After", "9223372037"}}));
    EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")),
              "Quvix 请求过于频繁，请在 9223372037 秒后重试");
    const auto sent = console().arrivals(kSelf);
    advance(milliseconds(61'000));
    EXPECT_TRUE(error_of(send_quvix_console_request(session, "/api/user/self")).starts_with("Quvix 请求过于频繁"));
    EXPECT_EQ(console().arrivals(kSelf), sent);
}

TEST_F(QuvixConsoleClient, TenConcurrentReadsMeetingA401RenewOnce) {
    auto session = sign_in();
    console().expire_sessions();
    std::vector<Result<Json>> results(10, std::unexpected(AppError::message("not run")));
    {
        std::vector<std::jthread> readers;
        for (std::size_t i = 0; i < results.size(); ++i)
            readers.emplace_back([&, i] { results[i] = send_quvix_console_request(session, "/api/user/self"); });
    }
    for (const auto& r : results) EXPECT_TRUE(r) << error_of(r);
    EXPECT_EQ(console().arrivals("POST /api/user/auth/refresh"), 1u);
    auto renewed = stored();
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed->access_token, session.access_token);
    // What the renewal reply left out is kept.
    EXPECT_EQ(renewed->refresh_cookie, session.refresh_cookie);
    EXPECT_EQ(renewed->session_id, "sid-1");
    // The renewal carried the cookie and the session id, and no bearer token.
    for (const auto& req : console().requests())
        if (req.path == "/api/user/auth/refresh") {
            EXPECT_EQ(req.headers.count("authorization"), 0u);
            EXPECT_EQ(req.headers.at("x-auth-session"), "sid-1");
            EXPECT_EQ(req.headers.at("cookie"), *session.refresh_cookie);
        }
}

// A read that times out is tried again after the same pauses as a server error; the third
// time-out is reported as one.
TEST_F(QuvixConsoleClient, ReadTimeOutsAreRetriedThenReported) {
    // Only the stalled reads meet the short limit: the sign-in before them and the read after
    // them answer in whatever time a loaded machine takes.
    auto session = sign_in();
    {
        services::quvix_console::QuvixConsoleHooks fast = services::quvix_console::quvix_console_hooks();
        fast.attempt_timeout = milliseconds(300);
        services::quvix_console::testing::ScopedQuvixConsoleHooks quick(fast);
        for (int i = 0; i < 3; ++i) console().fail_next(kSelf, ConsoleFault::stall());
        EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")),
                  "Quvix 控制台响应超时，已自动重试，请稍后刷新");
    }
    EXPECT_EQ(pauses(), (std::vector<milliseconds>{milliseconds(250), milliseconds(750)}));
    console().release_stalls();
    EXPECT_EQ(console().arrivals(kSelf), 3u);
    // Once the console answers again, the next read goes through.
    EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")), "<ok>");
}

// Once the reply's head is in, a body that breaks off or cannot be decoded is an unreadable
// reply, not a failed connection: tried again after the same pauses, logged with the reader's
// or the transport's text, and told as a bad reply when the third one fails too. The head
// still counts first: a 429 starts the cool-down and a server error is retried as one.
TEST_F(QuvixConsoleClient, ABodyThatCannotBeReadIsABadReplyNotALostConnection) {
    const auto cut = ConsoleFault::drop_after_apply();
    const auto undecodable =
        ConsoleFault::canned(200, "plainly not gzip", {{"Content-Encoding", "gzip"}, {"Content-Type", "text/x-raw"}});
    struct Case {
        const char* what;
        std::vector<ConsoleFault> faults;
        std::string outcome;
        std::vector<milliseconds> pauses;
        std::size_t arrivals;
    } cases[] = {
        {"cut three times",
         {cut, cut, cut},
         "Quvix 控制台返回内容异常，请稍后刷新",
         {milliseconds(250), milliseconds(750)},
         3},
        {"cut once", {cut}, "<ok>", {milliseconds(250)}, 2},
        {"undecodable three times",
         {undecodable, undecodable, undecodable},
         "Quvix 控制台返回内容异常，请稍后刷新",
         {milliseconds(250), milliseconds(750)},
         3},
        {"a cut 503, then the reply", {ConsoleFault::cut(503)}, "<ok>", {milliseconds(250)}, 2},
        {"three cut 503s",
         {ConsoleFault::cut(503), ConsoleFault::cut(503), ConsoleFault::cut(503)},
         "Quvix 控制台返回内容异常，请稍后刷新",
         {milliseconds(250), milliseconds(750)},
         3},
    };
    for (auto& c : cases) {
        auto session = sign_in();
        const auto arrivals = console().arrivals(kSelf);
        const auto paused = pauses().size();
        for (const auto& f : c.faults) console().fail_next(kSelf, f);
        test::TargetLogCapture log("quvix_lib::commands::quvix_account");
        EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")), c.outcome) << c.what;
        const auto all = pauses();
        EXPECT_EQ(std::vector<milliseconds>(all.begin() + static_cast<std::ptrdiff_t>(paused), all.end()), c.pauses)
            << c.what;
        EXPECT_EQ(console().arrivals(kSelf) - arrivals, c.arrivals) << c.what;
        for (const auto& line : log.lines())
            EXPECT_EQ(line.find("read request failed"), std::string::npos) << c.what << ": " << line;
        if (c.pauses.size() == 2 && c.outcome != "<ok>") {
            bool third = false;
            for (const auto& line : log.lines())
                third = third || line.starts_with("warning Quvix response body failed for /api/user/self: ");
            EXPECT_TRUE(third) << c.what;
        }
    }

    // A 429 whose body breaks off still holds the account back.
    auto session = sign_in();
    console().fail_next(kSelf, ConsoleFault::cut(429, {{"Retry-After", "45"}}));
    EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")), "Quvix 请求过于频繁，请在 45 秒后重试");
}

// The log line of a body that is not JSON carries the parser's own words.
TEST_F(QuvixConsoleClient, AnUnreadableBodyIsLoggedWithTheParsersText) {
    auto session = sign_in();
    for (int i = 0; i < 3; ++i) console().fail_next(kSelf, ConsoleFault::canned(200, "<html>busy</html>"));
    test::TargetLogCapture log("quvix_lib::commands::quvix_account");
    EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")), "Quvix 控制台返回内容异常，请稍后刷新");
    const std::string parser = parse_json("<html>busy</html>").error().text();
    EXPECT_TRUE(log.has("warning Quvix response body failed for /api/user/self (attempt 1/3): " + parser));
    EXPECT_TRUE(log.has("warning Quvix response body failed for /api/user/self: " + parser));
}

// A handshake that fails is a connection that failed: tried three times in all.
TEST_F(QuvixConsoleClient, AFailedHandshakeIsRetriedAsAFailedConnection) {
    auto session = sign_in();
    test::TempDir other_ca("quvix-other-ca");
    const auto stranger = ::quvix::testing::TestCertificate::create(other_ca.path().string());
    test::ScopedEnv trust;
    trust.set("SSL_CERT_FILE", stranger.cert_path);
    test::TargetLogCapture log("quvix_lib::commands::quvix_account");
    EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")),
              "暂时无法连接 Quvix 控制台，已自动重试，请检查网络后刷新");
    EXPECT_EQ(pauses(), (std::vector<milliseconds>{milliseconds(250), milliseconds(750)}));
    EXPECT_EQ(console().arrivals(kSelf), 0u);
    std::size_t retried = 0;
    for (const auto& line : log.lines())
        retried += line.starts_with("warning Quvix read request failed for /api/user/self (attempt ") ? 1 : 0;
    EXPECT_EQ(retried, 2u);
}

// A 401 whose body is not JSON is an unreadable reply for a read (tried again, no renewal);
// for a write an empty 401 body is an empty object, so it renews and sends again.
TEST_F(QuvixConsoleClient, A401BodyDecidesBetweenABadReplyAndARenewal) {
    auto session = sign_in();
    console().fail_next(kSelf, ConsoleFault::canned(401, "<html>expired</html>"));
    EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")), "<ok>");
    EXPECT_EQ(console().arrivals(kSelf), 2u);
    EXPECT_EQ(console().arrivals("POST /api/user/auth/refresh"), 0u);

    const std::string id = console().add_key("laptop", "default");
    console().fail_next("DELETE /api/token/" + id, ConsoleFault::canned(401, ""));
    EXPECT_EQ(error_of(send_quvix_console_write(session, "DELETE", "/api/token/" + id, std::nullopt)), "<ok>");
    EXPECT_EQ(console().arrivals("DELETE /api/token/" + id), 2u);
    EXPECT_EQ(console().arrivals("POST /api/user/auth/refresh"), 1u);
}

// A renewal that finds the stored token already replaced by another request's renewal takes
// that session and sends nothing.
TEST_F(QuvixConsoleClient, ARenewalAfterAnotherOneReusesItsSession) {
    auto session = sign_in();
    auto reused = refresh_quvix_session("a token renewed meanwhile");
    ASSERT_TRUE(reused) << reused.error().display();
    EXPECT_EQ(reused->access_token, session.access_token);
    EXPECT_EQ(console().arrivals("POST /api/user/auth/refresh"), 0u);
    EXPECT_TRUE(stored());
}

TEST_F(QuvixConsoleClient, A401AfterTheRenewalClearsTheSession) {
    auto session = sign_in();
    console().expire_sessions();
    console().fail_next(kSelf, ConsoleFault::canned(401, "{}"));
    console().fail_next(kSelf, ConsoleFault::canned(401, "{}"));
    EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")), "Quvix 登录已过期，请重新登录");
    EXPECT_EQ(console().arrivals("POST /api/user/auth/refresh"), 1u);
    EXPECT_EQ(stored(), std::nullopt);
}

// A 401 on the last attempt still renews the session, but no attempt is left to use it.
TEST_F(QuvixConsoleClient, A401OnTheLastReadAttemptRenewsButHasNoAttemptLeft) {
    auto session = sign_in();
    console().fail_next(kSelf, ConsoleFault::canned(503, "{}"));
    console().fail_next(kSelf, ConsoleFault::canned(503, "{}"));
    console().expire_sessions();
    EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")), "暂时无法连接 Quvix 控制台，请稍后刷新");
    EXPECT_EQ(console().arrivals("POST /api/user/auth/refresh"), 1u);
    EXPECT_EQ(console().arrivals(kSelf), 3u);
    EXPECT_TRUE(stored());
}

TEST_F(QuvixConsoleClient, RenewalFailures) {
    struct Case {
        std::string name;
        bool personal;
        bool cookie;
        std::vector<ConsoleFault> refresh_replies;
        const char* text;
        bool kept;
        std::size_t refresh_arrivals;
    };
    const std::vector<Case> cases = {
        {"personal token", true, false, {}, "Quvix 访问令牌已失效，请重新连接", false, 0},
        {"no cookie", false, false, {}, "Quvix 登录已过期，请重新登录", false, 0},
        {"refused", false, true, {ConsoleFault::canned(401, "{}")}, "Quvix 登录已过期，请重新登录", false, 1},
        {"html", false, true, {ConsoleFault::canned(200, "<html/>")}, "Quvix 会话续期响应异常，请重新登录", true, 1},
        {"server error", false, true, {ConsoleFault::canned(500, "{}")}, "Quvix 会话续期失败，请重新登录", true, 1},
        {"no token",
         false,
         true,
         {ConsoleFault::canned(200, R"({"success":true})")},
         "Quvix 登录响应缺少访问令牌",
         true,
         1},
    };
    for (const auto& c : cases) {
        auto session = sign_in();
        session.personal_access_token = c.personal;
        if (!c.cookie) session.refresh_cookie.reset();
        ASSERT_TRUE(save_stored_quvix_session(session));
        console().expire_sessions();
        const auto before = console().arrivals("POST /api/user/auth/refresh");
        for (const auto& f : c.refresh_replies) console().fail_next("POST /api/user/auth/refresh", f);
        EXPECT_EQ(error_of(send_quvix_console_request(session, "/api/user/self")), c.text) << c.name;
        EXPECT_EQ(console().arrivals("POST /api/user/auth/refresh") - before, c.refresh_arrivals) << c.name;
        EXPECT_EQ(stored().has_value(), c.kept) << c.name;
    }
}

// The read that hands back the reply's text makes the same attempts and pauses, renews and
// clears the session alike and ends with the same message as the parsed read; its text is
// the reply the parsed read gives. So does the read whose reader judges the reply in its own
// pass (the keys page reader), on pages it reads straight from their text as well.
TEST_F(QuvixConsoleClient, TheTextReadChecksAsTheParsedRead) {
    struct Case {
        const char* what;
        std::vector<ConsoleFault> faults;
    };
    const auto times = [](int n, ConsoleFault f) { return std::vector<ConsoleFault>(static_cast<std::size_t>(n), f); };
    const std::vector<Case> cases = {
        {"a plain reply", {}},
        {"two server errors", times(2, ConsoleFault::canned(503, R"({"message":"busy"})"))},
        {"three server errors", times(3, ConsoleFault::canned(503, R"({"message":"维护中"})"))},
        {"an HTML page", times(3, ConsoleFault::canned(200, "<html>busy</html>"))},
        {"an empty body, then the reply", times(2, ConsoleFault::canned(200, ""))},
        {"a cut reply", times(3, ConsoleFault::canned(200, R"({"success":true,"data":{"items":[)"))},
        {"failed with its text",
         {ConsoleFault::canned(200, R"({"success":false,"message":"error","data":"分组不存在"})")}},
        {"failed by its code", {ConsoleFault::canned(200, R"({"code":401,"msg":" "})")}},
        {"failed deeper in", {ConsoleFault::canned(200, R"({"success":false,"data":{"detail":"余额不足"}})")}},
        {"refused", {ConsoleFault::canned(403, R"({})")}},
        {"success repeated, the last one true",
         {ConsoleFault::canned(200, R"({"success":false,"success":true,"data":7})")}},
        {"a failure only further in", {ConsoleFault::canned(200, R"({"data":{"success":false,"code":3}})")}},
        {"numbers as text", {ConsoleFault::canned(200, R"({"success":"false","code":"5","data":[1]})")}},
        {"expired once", {ConsoleFault::canned(401, "{}")}},
        {"expired after the renewal", times(2, ConsoleFault::canned(401, "{}"))},
        {"too many requests", {ConsoleFault::canned(429, "{}", {{"Retry-After", "45"}})}},
        {"a key page", {ConsoleFault::canned(200, R"({"success":true,"data":{"items":[{"id":1,"key":"sk-1"}]}})")}},
        {"a key page failed by its code",
         {ConsoleFault::canned(200, R"({"code":7,"msg":"额度不足","data":{"items":[{"id":1,"key":"sk-1"}]}})")}},
        {"a key page failed by its word",
         {ConsoleFault::canned(200, R"({"message":"Error","data":{"items":[{"id":1,"group_id":2}]}})")}},
        {"a key page whose code is repeated, the last one 0",
         {ConsoleFault::canned(200, R"({"code":3,"data":{"items":[]},"code":0})")}},
        {"a key page whose records say they failed",
         {ConsoleFault::canned(200, R"({"data":{"items":[{"id":1,"key":"sk-1","success":false,"code":9}]}})")}},
        {"a cut key page, then the reply", times(2, ConsoleFault::canned(200, R"({"data":{"items":[{"id":1,)"))},
        {"a refused key page", {ConsoleFault::canned(403, R"({"data":{"items":[{"id":1,"key":"sk-1"}]}})")}},
    };
    struct Outcome {
        std::string error;
        std::optional<Json> reply;
        std::size_t arrivals = 0, renewals = 0;
        std::vector<milliseconds> pauses;
        bool kept = false;
        bool operator==(const Outcome&) const = default;
    };
    const auto run = [&](const Case& c, auto read) {
        auto session = sign_in();
        const auto arrivals = console().arrivals(kSelf), renewals = console().arrivals("POST /api/user/auth/refresh");
        const auto paused = pauses().size();
        for (const auto& f : c.faults) console().fail_next(kSelf, f);
        Outcome out;
        if (auto r = read(session))
            out.reply = std::move(*r);
        else
            out.error = r.error().display();
        out.arrivals = console().arrivals(kSelf) - arrivals;
        out.renewals = console().arrivals("POST /api/user/auth/refresh") - renewals;
        const auto all = pauses();
        out.pauses.assign(all.begin() + static_cast<std::ptrdiff_t>(paused), all.end());
        out.kept = stored().has_value();
        // Past any cool-down, so that the next read meets the console afresh.
        advance(milliseconds(61'000));
        return out;
    };
    for (const auto& c : cases) {
        const Outcome parsed = run(c, [](const auto& s) { return send_quvix_console_request(s, "/api/user/self"); });
        EXPECT_GE(parsed.arrivals, 1u) << c.what;
        // The reply the judge was last handed is the one taken; a page it refused left no key.
        ConsoleKeyPageKeys listing;
        std::string judged_text;
        const Outcome judged = run(c, [&](const auto& s) -> Result<Json> {
            std::size_t records = 0;
            TRY_VOID(send_quvix_console_request_judged(s, "/api/user/self", [&](std::string_view text) {
                judged_text = std::string(text);
                return listing.add_judged_page_text(text, records);
            }));
            auto reply = parse_json(judged_text);
            EXPECT_TRUE(reply) << judged_text;
            return reply ? std::move(*reply) : Json("<not JSON>");
        });
        EXPECT_EQ(judged, parsed) << c.what << ": " << judged.error << " / " << parsed.error;
        const auto keys = parse_json(std::move(listing).answer_text({}));
        ASSERT_TRUE(keys) << c.what;
        std::vector<Json> records;
        if (parsed.reply) {
            ConsoleKeyListing generic;
            generic.add_page(*parsed.reply);
            records = std::move(generic).take();
        }
        EXPECT_EQ(*keys, quvix_account_keys_answer(records, {})) << c.what;
    }
}

TEST_F(QuvixConsoleClient, ASessionMismatchIsRetriedWithoutTheSessionHeader) {
    auto session = sign_in();
    console().expire_sessions();
    console().fail_next("POST /api/user/auth/refresh",
                        ConsoleFault::canned(409, R"({"code":"AUTH_SESSION_MISMATCH"})"));
    EXPECT_TRUE(send_quvix_console_request(session, "/api/user/self"));
    std::vector<bool> with_header;
    for (const auto& req : console().requests())
        if (req.path == "/api/user/auth/refresh") with_header.push_back(req.headers.count("x-auth-session") > 0);
    EXPECT_EQ(with_header, (std::vector<bool>{true, false}));

    // A second mismatch is a failed renewal like any other.
    console().expire_sessions();
    const std::string mismatch = R"({"code":"AUTH_SESSION_MISMATCH"})";
    for (int i = 0; i < 2; ++i) console().fail_next("POST /api/user/auth/refresh", ConsoleFault::canned(409, mismatch));
    EXPECT_EQ(error_of(send_quvix_console_request(session_of(), "/api/user/self")), "Quvix 会话续期失败，请重新登录");
    EXPECT_EQ(console().arrivals("POST /api/user/auth/refresh"), 4u);
}

TEST_F(QuvixConsoleClient, NoCacheHeaderOnlyOnTheNamedPaths) {
    auto session = sign_in();
    const std::vector<std::pair<const char*, bool>> cases = {
        {"/api/pricing", true},      {"/api/pricing?x=1", false}, {"/api/user/self/groups?p=1", true},
        {"/api/log/self?a=1", true}, {"/api/log/self", false},    {"/api/user/self", false}};
    for (const auto& [path, no_cache] : cases) (void)send_quvix_console_request(session, path);
    const auto reqs = console().requests();
    ASSERT_EQ(reqs.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(reqs[i].headers.count("cache-control") > 0, cases[i].second) << cases[i].first;
}

// ---- writes ----------------------------------------------------------------------------

TEST_F(QuvixConsoleClient, AWriteWhoseReplyIsLostArrivesOnceAndIsUnconfirmed) {
    auto session = sign_in();
    console().fail_next("POST /api/token/", ConsoleFault::drop_after_apply());
    EXPECT_EQ(error_of(create_quvix_console_key_confirmed(session, "/api/token/", Json{{"name", "laptop"}})),
              "Quvix 请求结果未确认，请先刷新 Key 列表，确认未创建后再重试");
    EXPECT_EQ(console().arrivals("POST /api/token/"), 1u);
    ASSERT_EQ(console().keys().size(), 1u); // the console did make it

    const std::string id = console().keys()[0].id;
    console().fail_next("DELETE /api/token/" + id, ConsoleFault::drop_after_apply());
    EXPECT_EQ(error_of(send_quvix_console_write(session, "DELETE", "/api/token/" + id, std::nullopt)),
              "Quvix 请求结果未确认，请刷新访问凭证后再重试");
    EXPECT_EQ(console().arrivals("DELETE /api/token/" + id), 1u);
    EXPECT_TRUE(console().keys().empty());
}

TEST_F(QuvixConsoleClient, AStalledWriteTimesOutAfterOneSend) {
    auto session = sign_in();
    services::quvix_console::QuvixConsoleHooks fast = services::quvix_console::quvix_console_hooks();
    fast.attempt_timeout = milliseconds(300);
    services::quvix_console::testing::ScopedQuvixConsoleHooks quick(fast);
    console().fail_next("PUT /api/token/", ConsoleFault::stall());
    EXPECT_EQ(error_of(send_quvix_console_write(session, "PUT", "/api/token/", Json{{"id", 1}})),
              "Quvix 请求结果未确认，请刷新访问凭证后再重试");
    console().release_stalls();
    EXPECT_EQ(console().arrivals("PUT /api/token/"), 1u);
}

TEST_F(QuvixConsoleClient, WriteRepliesOfOddShapes) {
    auto session = sign_in();
    struct Case {
        const char* method;
        int status;
        const char* body;
        std::string outcome;
    } cases[] = {
        {"DELETE", 200, "", "{}"},
        {"DELETE", 404, "", "Quvix 请求失败: 404 Not Found"},
        {"PUT", 200, "<html>oops</html>", "Quvix 控制台返回内容异常，请刷新访问凭证"},
        {"PUT", 401, "<html>", "Quvix 控制台返回内容异常，请刷新访问凭证"},
        {"PUT", 500, R"({"message":"数据库忙"})", "数据库忙"},
        {"PUT", 500, R"({})", "Quvix 请求失败: 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        console().fail_next(std::string(c.method) + " /api/token/9", ConsoleFault::canned(c.status, c.body));
        auto r = send_quvix_console_write(session, c.method, "/api/token/9", std::nullopt);
        EXPECT_EQ(r ? r->dump() : r.error().display(), c.outcome) << c.method << " " << c.status << " " << c.body;
    }
    console().fail_next("POST /api/token/", ConsoleFault::canned(200, ""));
    EXPECT_EQ(error_of(create_quvix_console_key_confirmed(session, "/api/token/", Json::object())),
              "Quvix 请求结果未确认，请先刷新 Key 列表，确认未创建后再重试");
}

TEST_F(QuvixConsoleClient, TwoWrite401sRenewOnceSendTwiceAndClear) {
    auto session = sign_in();
    console().fail_next("PUT /api/token/", ConsoleFault::canned(401, "{}"));
    console().fail_next("PUT /api/token/", ConsoleFault::canned(401, "{}"));
    EXPECT_EQ(error_of(send_quvix_console_write(session, "PUT", "/api/token/", Json::object())),
              "Quvix 登录已过期，请重新登录");
    EXPECT_EQ(console().arrivals("PUT /api/token/"), 2u);
    EXPECT_EQ(console().arrivals("POST /api/user/auth/refresh"), 1u);
    EXPECT_EQ(stored(), std::nullopt);
}

} // namespace
} // namespace quvix::services::quvix_console
