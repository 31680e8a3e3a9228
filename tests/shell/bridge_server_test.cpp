#include "shell/bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/application.h"
#include "app/dispatch.h"
#include "shell/event_hub.h"

namespace quvix::shell {
namespace {

CommandTable make_test_table() {
    CommandTable table;
    table.add({"echo_args", CommandKind::InPlace, true, [](CommandContext& ctx) -> CommandOutcome {
                   if (ctx.payload.is_bytes) return Json("bytes:" + ctx.payload.bytes);
                   return ctx.payload.json;
               }});
    table.add({"needs_name", CommandKind::Task, true, [](CommandContext& ctx) -> CommandOutcome {
                   auto name = ctx.args().get<std::string>("name");
                   if (!name) return fail_with(name.error());
                   return Json("hello " + *name);
               }});
    table.add({"which_window", CommandKind::InPlace, true,
               [](CommandContext& ctx) -> CommandOutcome { return Json(std::string(ctx.window_label)); }});
    table.add({"always_fails", CommandKind::Task, false,
               [](CommandContext&) -> CommandOutcome { return std::unexpected(Json("it failed")); }});
    return table;
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        BridgeOptions options;
        options.port = 0;
        options.max_body_bytes = 4096;
        options.threads = 8;
        options.keep_alive_comment_interval = std::chrono::milliseconds(100);
        auto bridge = Bridge::start(m_app, m_table, m_events, options);
        ASSERT_TRUE(bridge) << bridge.error().display();
        m_bridge = std::move(*bridge);
        m_port = m_bridge->port();
        m_token = *m_bridge->token_for("main");
    }

    httplib::Client client() const {
        httplib::Client cli("127.0.0.1", m_port);
        cli.set_read_timeout(std::chrono::seconds(10));
        return cli;
    }

    httplib::Headers auth(const std::string& token) const { return {{"Authorization", "Bearer " + token}}; }

    httplib::Result call(const std::string& command, const std::string& body,
                         const std::string& content_type = "application/json", httplib::Headers extra = {}) {
        auto headers = auth(m_token);
        headers.insert(extra.begin(), extra.end());
        if (content_type.empty()) {
            // httplib adds text/plain to a call with a body; a bodyless call goes without.
            httplib::Request req;
            req.method = "POST";
            req.path = "/ipc/" + command;
            req.headers = headers;
            req.body = body;
            return client().send(req);
        }
        return client().Post(("/ipc/" + command).c_str(), headers, body, content_type.c_str());
    }

    EventHub m_events;
    Application m_app{m_events, 2, 2};
    CommandTable m_table = make_test_table();
    std::unique_ptr<Bridge> m_bridge;
    std::uint16_t m_port = 0;
    std::string m_token;
};

TEST_F(BridgeTest, TokensArePerWindowRandomAndInTheFragment) {
    auto tray = *m_bridge->token_for("tray-panel");
    EXPECT_EQ(m_token.size(), 32u);
    EXPECT_EQ(m_token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(m_token, tray);
    EXPECT_FALSE(m_bridge->token_for("other"));
    EXPECT_EQ(m_bridge->page_url("main"), fmt::format("http://127.0.0.1:{}/#token={}", m_port, m_token));

    auto r = client().Post("/ipc/which_window", auth(tray), "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "\"tray-panel\"");
}

TEST_F(BridgeTest, RefusesCallsWithoutTheToken) {
    const std::vector<httplib::Headers> cases = {
        {},
        {{"Authorization", "Bearer " + std::string(32, '0')}},
        {{"Authorization", "Bearer " + m_token.substr(0, 31)}},
        {{"Authorization", "Bearer " + m_token + "0"}},
        {{"Authorization", "Basic " + m_token}},
        {{"Authorization", m_token}},
    };
    for (const auto& headers : cases) {
        auto r = client().Post("/ipc/echo_args", headers, "{}", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401);
        EXPECT_TRUE(r->body.empty());
        auto e = client().Get("/events", headers);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->status, 401);
    }
    // The scheme is case-insensitive.
    auto r = client().Post("/ipc/echo_args", {{"Authorization", "bearer " + m_token}}, "{}", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST_F(BridgeTest, RefusesForeignHostOriginAndCrossSiteRequests) {
    struct Case {
        httplib::Headers headers;
        int status;
    };
    const std::string own = fmt::format("http://127.0.0.1:{}", m_port);
    const std::vector<Case> cases = {
        {{{"Host", "evil.example"}}, 403},
        {{{"Host", fmt::format("evil.example:{}", m_port)}}, 403},
        {{{"Host", fmt::format("127.0.0.1:{}", m_port + 1)}}, 403},
        {{{"Host", fmt::format("LOCALHOST:{}", m_port)}}, 200},
        {{{"Origin", "http://evil.example"}}, 403},
        {{{"Origin", "null"}}, 403},
        {{{"Origin", fmt::format("http://127.0.0.1:{}", m_port + 1)}}, 403},
        {{{"Origin", fmt::format("https://127.0.0.1:{}", m_port)}}, 403},
        {{{"Origin", own}}, 200},
        {{{"Origin", fmt::format("http://localhost:{}", m_port)}}, 200},
        {{{"Sec-Fetch-Site", "cross-site"}}, 403},
        {{{"Sec-Fetch-Site", "same-origin"}}, 200},
    };
    for (const auto& c : cases) {
        auto r = call("echo_args", "{}", "application/json", c.headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.headers.begin()->first << ": " << c.headers.begin()->second;
        // The page at the bridge's own origin reads answers without CORS; nobody else may.
        for (const auto& [key, value] : r->headers) EXPECT_EQ(key.rfind("Access-Control-", 0), std::string::npos);
    }
    // The page itself is subject to the Host check too (DNS rebinding).
    auto page = client().Get("/", {{"Host", "evil.example"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 403);
}

TEST_F(BridgeTest, ARefusedCallDoesNotSpoilItsKeptAliveConnection) {
    // Refusals come before the body is read; the next call on the same client must not be
    // parsed out of the refused call's unread body.
    httplib::Client cli("127.0.0.1", m_port);
    cli.set_keep_alive(true);
    const std::string body = std::string(2000, ' ') + "{}";
    EXPECT_EQ(cli.Post("/ipc/echo_args", auth("bad"), body, "application/json")->status, 401);
    EXPECT_EQ(cli.Post("/ipc/echo_args", auth(m_token), body, "application/json")->status, 200);
    auto foreign = auth(m_token);
    foreign.emplace("Origin", "http://evil.example");
    EXPECT_EQ(cli.Post("/ipc/echo_args", foreign, body, "application/json")->status, 403);
    EXPECT_EQ(cli.Post("/ipc/echo_args", auth(m_token), body, "application/json")->status, 200);
}

TEST_F(BridgeTest, AnswersResultsErrorsAndUnknownNames) {
    auto ok = call("echo_args", R"({"appId":"codex","n":[1,2]})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, R"({"appId":"codex","n":[1,2]})");
    EXPECT_EQ(ok->get_header_value("Content-Type"), "application/json");

    auto task = call("needs_name", R"({"name":"东"})");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->status, 200);
    EXPECT_EQ(task->body, "\"hello 东\"");

    auto failed = call("always_fails", "{}");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 400);
    EXPECT_EQ(failed->body, "\"it failed\"");

    for (std::string name : {"nope", "ECHO_ARGS", "echo_args ", "echo_arg"}) {
        auto r = call(name, "{}");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
        EXPECT_EQ(r->body, "\"Command " + name + " not found\"");
    }
}

TEST_F(BridgeTest, BadBodiesGetTheArgumentFaultTexts) {
    const std::string missing =
        "\"invalid args `name` for command `needs_name`: command needs_name missing required key name\"";
    struct Case {
        std::string body;
        std::string content_type;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"", "application/json", missing},
        {"not json {", "application/json", missing},
        {"[1,2]", "application/json; charset=utf-8", missing},
        {"", "", missing}, // no Content-Type at all
        {R"({"name":5})", "application/json",
         "\"invalid args `name` for command `needs_name`: invalid type: integer `5`, expected a string\""},
        {"raw", "application/octet-stream",
         "\"invalid args `name` for command `needs_name`: command needs_name expected a value for key name but the "
         "IPC call used a bytes payload\""},
    };
    for (const auto& c : cases) {
        auto r = call("needs_name", c.body, c.content_type);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << c.body;
        EXPECT_EQ(r->body, c.expected) << c.body;
    }
    auto bytes = call("echo_args", std::string("a\0b", 3), "application/octet-stream");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->body, to_json_compact(Json(std::string("bytes:a\0b", 9))));

    auto unsupported = call("echo_args", "name=x", "application/x-www-form-urlencoded");
    ASSERT_TRUE(unsupported);
    EXPECT_EQ(unsupported->status, 415);
}

TEST_F(BridgeTest, OversizedBodyIs413) {
    auto r = call("echo_args", std::string(4097, ' '));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    auto fits = call("echo_args", std::string(4094, ' ') + "{}");
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->status, 200);
}

TEST_F(BridgeTest, AnswersAreNotCompressed) {
    std::string big = "{\"k\":\"" + std::string(3000, 'x') + "\"}";
    auto r = call("echo_args", big, "application/json", {{"Accept-Encoding", "br, gzip, deflate"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->has_header("Content-Encoding"));
    EXPECT_EQ(r->body, big);
}

TEST_F(BridgeTest, PlaceholderPageHasAStrictPolicy) {
    auto r = client().Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Security-Policy").rfind("default-src 'none'", 0), 0u);
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(client().Get("/elsewhere")->status, 404);
}

// Reads one window's event stream on a thread, collecting what arrives.
class StreamReader {
public:
    StreamReader(std::uint16_t port, std::string token) {
        m_thread = std::thread([this, port, token] {
            httplib::Client cli("127.0.0.1", port);
            cli.set_read_timeout(std::chrono::seconds(10));
            auto r = cli.Get("/events", {{"Authorization", "Bearer " + token}},
                             [this](const char* data, size_t len) {
                                 std::lock_guard lock(m_mutex);
                                 m_text.append(data, len);
                                 m_cv.notify_all();
                                 return true;
                             });
            std::lock_guard lock(m_mutex);
            m_status = r ? r->status : -1;
            m_ended = true;
            m_cv.notify_all();
        });
    }
    ~StreamReader() {
        if (m_thread.joinable()) m_thread.join();
    }
    bool wait_for(const std::string& needle) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10),
                             [&] { return m_text.find(needle) != std::string::npos || m_ended; }) &&
               m_text.find(needle) != std::string::npos;
    }
    bool wait_ended() {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return m_ended; });
    }
    std::string text() {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    int status() {
        std::lock_guard lock(m_mutex);
        return m_status;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_text;
    bool m_ended = false;
    int m_status = 0;
    std::thread m_thread;
};

TEST_F(BridgeTest, EventsReachTheirWindowsStreams) {
    StreamReader main_stream(m_port, m_token);
    StreamReader tray_stream(m_port, *m_bridge->token_for("tray-panel"));
    ASSERT_TRUE(main_stream.wait_for(": connected\n\n"));
    ASSERT_TRUE(tray_stream.wait_for(": connected\n\n"));
    ASSERT_EQ(m_events.subscriber_count(), 2u);

    m_events.emit_to("main", "provider-switched", Json{{"appType", "codex"}, {"providerId", "p1"}});
    m_events.emit_to("tray-panel", "tray-panel-changed", Json(nullptr));
    m_events.emit("usage-cache-updated", Json{{"text", "a\nb"}});

    ASSERT_TRUE(main_stream.wait_for("event: usage-cache-updated\ndata: {\"text\":\"a\\nb\"}\n\n"));
    ASSERT_TRUE(tray_stream.wait_for("event: usage-cache-updated\n"));
    EXPECT_NE(main_stream.text().find("event: provider-switched\ndata: {\"appType\":\"codex\",\"providerId\":\"p1\"}\n\n"),
              std::string::npos);
    EXPECT_EQ(main_stream.text().find("tray-panel-changed"), std::string::npos);
    EXPECT_NE(tray_stream.text().find("event: tray-panel-changed\ndata: null\n\n"), std::string::npos);
    EXPECT_EQ(tray_stream.text().find("provider-switched"), std::string::npos);

    // Idle streams carry keep-alive comments; stopping the bridge ends them cleanly.
    EXPECT_TRUE(main_stream.wait_for(": keep-alive\n\n"));
    m_bridge->stop();
    EXPECT_TRUE(main_stream.wait_ended());
    EXPECT_TRUE(tray_stream.wait_ended());
    EXPECT_EQ(main_stream.status(), 200);
    EXPECT_EQ(m_events.subscriber_count(), 0u);
}

TEST(EventHubTest, AStuckReaderIsCutOffInsteadOfGrowingWithoutBound) {
    EventHub hub(1000);
    auto sub = hub.subscribe("main");
    for (int i = 0; i < 50; ++i) hub.emit("e", Json(std::string(40, 'x')));
    std::string frame;
    EXPECT_EQ(sub->next(frame, std::chrono::milliseconds(0)), EventSubscription::Status::Closed);

    hub.shutdown();
    EXPECT_EQ(hub.subscribe("main"), nullptr);
}

TEST(BridgeStart, TakenPortFallsBackToAFreeOne) {
    EventHub events;
    Application app(events, 1, 1);
    CommandTable table;
    BridgeOptions options;
    options.port = 0;
    options.threads = 2;
    auto first = Bridge::start(app, table, events, options);
    ASSERT_TRUE(first);

    options.port = (*first)->port();
    options.fall_back_to_free_port = false;
    EXPECT_FALSE(Bridge::start(app, table, events, options)) << "a taken port must not be shared";

    options.fall_back_to_free_port = true;
    auto second = Bridge::start(app, table, events, options);
    ASSERT_TRUE(second);
    EXPECT_NE((*second)->port(), (*first)->port());
}

TEST(BridgeChecks, HostAndOrigin) {
    EXPECT_TRUE(is_allowed_host("127.0.0.1:8080", 8080));
    EXPECT_TRUE(is_allowed_host("localhost:8080", 8080));
    EXPECT_FALSE(is_allowed_host("127.0.0.1", 8080));
    EXPECT_FALSE(is_allowed_host("127.0.0.1:80800", 8080));
    EXPECT_FALSE(is_allowed_host("[::1]:8080", 8080));
    EXPECT_TRUE(is_allowed_origin("http://localhost:8080", 8080));
    EXPECT_FALSE(is_allowed_origin("http://localhost:8080/", 8080));
    EXPECT_FALSE(is_allowed_origin("", 8080));
}

} // namespace
} // namespace quvix::shell
