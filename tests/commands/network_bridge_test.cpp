// The network commands of the real executable, called over its bridge.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "core/codec/json.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "network/loopback_servers.h"
#include "shell/child_under_test.h"
#include "support/pattern.h"

namespace {

// The real executable runs as a child process, with the test as its HTTP client. The order is
// fixed: start the child, read port and token from its ready line, send commands with that token,
// then end it. Each command is a POST to `/ipc/<command>` whose JSON body holds the arguments; 200
// carries the answer and 400 the error.
TEST(NetworkBridge, CommandsAnswerThroughTheBridge) {
    quvix::test::shell::ScratchDir home{"quvix-net-bridge-home"};
    // The home path is quoted so that a space or other special character in it stays inside the
    // one variable assignment. `home` is declared before the child and so outlives it.
    quvix::test::shell::ChildUnderTest child("QUVIX_TEST_HOME=" + quvix::test::shell::shell_quote(home.path().string()),
                                             quvix::test::shell::quvixhub_exe(), "--headless --port 0",
                                             (home.path() / "stderr.txt").string());
    // With `--port 0` the port is not known beforehand, so no client can be built until this line
    // has arrived.
    auto ready = child.wait_for_line("QuvixHub ready: ", std::chrono::seconds(20));
    ASSERT_TRUE(ready);
    // Group 1 is the port and group 2 the token of 32 hex digits; the dots are escaped so that
    // they match only dots.
    const auto m =
        quvix::test::Pattern(R"(QuvixHub ready: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))").match(*ready);
    ASSERT_TRUE(m);
    httplib::Client cli("127.0.0.1", std::stoi((*m)[1]));
    cli.set_read_timeout(std::chrono::seconds(20));
    httplib::Headers auth{{"Authorization", "Bearer " + (*m)[2]}};

    // The answer is compared as text, so the order of the keys and the explicit null are checked
    // too.
    auto status = cli.Post("/ipc/get_upstream_proxy_status", auth, "{}", "application/json");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
    EXPECT_EQ(status->body, R"({"enabled":false,"proxyUrl":null})");

    // The stub lists `b` before `a` and gives only `a` an owner. The answer below therefore shows
    // both the sort by id and the null that stands for an absent `owned_by`.
    quvix::testing::StubServer stub([](httplib::Server& s) {
        s.Get("/v1/models", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"data":[{"id":"b"},{"id":"a","owned_by":"me"}]})", "application/json");
        });
    });
    auto models = cli.Post("/ipc/fetch_models_for_config", auth,
                           R"({"baseUrl":")" + stub.url("") + R"(","apiKey":"k"})", "application/json");
    ASSERT_TRUE(models);
    EXPECT_EQ(models->status, 200);
    EXPECT_EQ(models->body, R"([{"id":"a","ownedBy":"me"},{"id":"b","ownedBy":null}])");

    // Three spaces count as an empty URL. The error body is itself a JSON string, which is why the
    // expected text includes the quotes.
    auto bad = cli.Post("/ipc/test_proxy_url", auth, R"({"url":"   "})", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(bad->body, R"("Proxy URL is empty")");

    // Only the status is looked for, as a substring, so the other fields of the result can vary
    // between runs.
    auto speed = cli.Post("/ipc/test_api_endpoints", auth,
                          R"({"urls":[")" + stub.url("/v1/models") + R"("],"timeoutSecs":2})", "application/json");
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->status, 200);
    EXPECT_NE(speed->body.find(R"("status":200)"), std::string::npos) << speed->body;

    // The saved proxy lives in quvix.db, which start-up created in the test home.
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".quvix" / "quvix.db"));
    // Nothing has been saved in this new home, so the answer is JSON null rather than an empty
    // string. Setting an empty URL afterwards is accepted.
    auto saved = cli.Post("/ipc/get_global_proxy_url", auth, "{}", "application/json");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->body, "null");
    auto set = cli.Post("/ipc/set_global_proxy_url", auth, R"({"url":""})", "application/json");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 200) << set->body;

    // The child is asked to end and waited for while its home still exists.
    child.signal("TERM");
    child.wait_exit(std::chrono::seconds(20));
}

} // namespace

namespace {

// The stream check reads the provider from the quvix.db that start-up opened.
TEST(NetworkBridge, StreamCheckReadsTheStoredProvider) {
    quvix::testing::StubServer stub([](httplib::Server& s) {
        // The answer is deliberately a 401: the check asks whether the server can be reached, so a
        // refusal still counts as a success below.
        s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
    });
    quvix::test::shell::ScratchDir home{"quvix-stream-bridge-home"};
    {
        // The row has to be in place before the child starts. The enclosing block also drops this
        // test's handle on the database before the child opens the same file.
        auto db = quvix::database::open_main_database(home.path() / ".quvix");
        ASSERT_TRUE(db) << db.error().display();
        quvix::database::dao::Provider p;
        p.id = "p1";
        p.name = "Stub";
        // The blanks around the URL are deliberate: the check can reach the stub only if they are
        // dropped before the request.
        p.settingsConfig = quvix::Json{{"env", {{"ANTHROPIC_BASE_URL", " " + stub.url("/") + " "}}}};
        p.category = "custom";
        ASSERT_TRUE(
            quvix::database::dao::upsert_provider_row(**db, "claude", p, quvix::database::dao::ReplaceEndpoints::No));
    }
    quvix::test::shell::ChildUnderTest child("QUVIX_TEST_HOME=" + quvix::test::shell::shell_quote(home.path().string()),
                                             quvix::test::shell::quvixhub_exe(), "--headless --port 0",
                                             (home.path() / "stderr.txt").string());
    auto ready = child.wait_for_line("QuvixHub ready: ", std::chrono::seconds(20));
    ASSERT_TRUE(ready);
    const auto m =
        quvix::test::Pattern(R"(QuvixHub ready: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))").match(*ready);
    ASSERT_TRUE(m);
    httplib::Client cli("127.0.0.1", std::stoi((*m)[1]));
    cli.set_read_timeout(std::chrono::seconds(20));
    httplib::Headers auth{{"Authorization", "Bearer " + (*m)[2]}};

    // The app type and id together select the row stored above.
    auto ok =
        cli.Post("/ipc/stream_check_provider", auth, R"({"appType":"claude","providerId":"p1"})", "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200) << ok->body;
    auto body = quvix::Json::parse(ok->body);
    EXPECT_EQ(body["status"], "operational");
    EXPECT_EQ(body["success"], true);
    EXPECT_EQ(body["message"], "Reachable");
    // The stub's status is passed on unchanged, and `retryCount` 0 shows that the 401 did not set
    // off another attempt.
    EXPECT_EQ(body["httpStatus"], 401);
    EXPECT_EQ(body["retryCount"], 0);

    // The id exists, but under "claude". Asking for it under "codex" must fail, which shows that
    // the lookup uses both parts of the key.
    auto missing =
        cli.Post("/ipc/stream_check_provider", auth, R"({"appType":"codex","providerId":"p1"})", "application/json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 400);
    EXPECT_EQ(missing->body, R"("供应商 p1 不存在")");

    child.signal("TERM");
    child.wait_exit(std::chrono::seconds(20));
}

} // namespace
