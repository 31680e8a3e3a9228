#include "shell/bridge.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app/application.h"
#include "app/channel.h"
#include "app/dispatch.h"
#include "app/downloads.h"
#include "shell/command_body_limits.h"
#include "shell/event_hub.h"
#include "shell/raw_http.h"
#include "shell/web_assets.h"

namespace quvix::shell {
namespace {

app::CommandTable make_test_table() {
    app::CommandTable table;
    table.add({"echo_args", app::CommandKind::InPlace, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   if (ctx.payload.is_bytes) return Json("bytes:" + ctx.payload.bytes);
                   return ctx.payload.json;
               }});
    table.add({"needs_name", app::CommandKind::Task, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   auto name = ctx.args().get<std::string>("name");
                   if (!name) return app::fail_with(name.error());
                   return Json("hello " + *name);
               }});
    table.add({"which_window", app::CommandKind::InPlace, app::CommandInput::Read,
               [](app::CommandContext& ctx) -> app::CommandOutcome { return Json(std::string(ctx.window_label)); }});
    table.add({"picture", app::CommandKind::Task, app::CommandInput::Unused,
               [](app::CommandContext& ctx) -> app::CommandOutcome {
                   std::string bytes(300 * 1024, '\0');
                   for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 256);
                   return app::answer_shared_text(ctx, app::binary_answer(std::move(bytes)));
               }});
    table.add({"always_fails", app::CommandKind::Task, app::CommandInput::Unused,
               [](app::CommandContext&) -> app::CommandOutcome { return std::unexpected(Json("it failed")); }});
    return table;
}

class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BridgeOptions options;
        options.port = 0;
        options.max_body_bytes = 4096;
        options.keep_alive_comment_interval = std::chrono::milliseconds(100);
        options.header_timeout = std::chrono::milliseconds(1000);
        options.assets = &m_no_assets;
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
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = make_test_table();
    EmbeddedAssetSet m_no_assets; // the placeholder page: these tests are about calls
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
#ifndef QUVIX_DEV_SERVER_ORIGIN
    // Any build but a development one: the window shows the pages this program serves.
    EXPECT_TRUE(kDevelopmentPageOrigin.empty());
    EXPECT_EQ(m_bridge->window_url("main"),
              fmt::format("http://127.0.0.1:{}/#token={}&window=native", m_port, m_token));
#else
    // A development build's window opens the development server; the printed address stays ours.
    EXPECT_EQ(m_bridge->window_url("main"), fmt::format("http://127.0.0.1:3000/#token={}&window=native", m_token));
#endif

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
        // A stream wrongly let in would never end: stop at its first bytes, so the test fails
        // with a message instead of waiting for ever.
        auto e = client().Get("/events", headers, [](const char*, std::size_t) { return false; });
        ASSERT_TRUE(e) << "the event stream answered something other than a refusal";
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

    // A binary answer is its bytes themselves, past one piece, not a JSON text of them.
    auto picture = call("picture", "{}");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status, 200);
    EXPECT_EQ(picture->get_header_value("Content-Type"), "application/octet-stream");
    ASSERT_EQ(picture->body.size(), 300u * 1024);
    for (std::size_t i = 0; i < picture->body.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(picture->body[i]), i * 7 % 256) << i;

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

TEST_F(BridgeTest, PluginCommandsOutsideTheWindowsGrantsAreRefusedBeforeDispatch) {
    // Registered, so a refusal cannot be mistaken for an unknown name.
    std::atomic<int> ran{0};
    for (std::string name : {"plugin:dialog|open", "plugin:store|get"})
        m_table.add({name, app::CommandKind::InPlace, app::CommandInput::Read,
                     [&ran](app::CommandContext&) -> app::CommandOutcome {
                         ++ran;
                         return Json(true);
                     }});
    auto tray = *m_bridge->token_for("tray-panel");
    auto as = [&](const std::string& token, const std::string& command) {
        return client().Post(("/ipc/" + command).c_str(), auth(token), "{}", "application/json");
    };

    auto refused = as(tray, "plugin%3Adialog%7Copen");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->body, R"("plugin:dialog|open not allowed on window \"tray-panel\"")");
    auto store = as(m_token, "plugin%3Astore%7Cget");
    ASSERT_TRUE(store);
    EXPECT_EQ(store->status, 403);
    EXPECT_EQ(ran.load(), 0);

    auto allowed = as(m_token, "plugin%3Adialog%7Copen");
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->status, 200);
    EXPECT_EQ(ran.load(), 1);
    // Application commands stay open to both windows.
    auto app = as(tray, "which_window");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->status, 200);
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

// A request as the page would send it, with the given extra header lines and body framing.
std::string raw_call(std::uint16_t port, const std::string& token, const std::string& command,
                     const std::string& extra_headers, const std::string& framed_body) {
    return fmt::format("POST /ipc/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
                       "Content-Type: application/json\r\n{}\r\n{}",
                       command, port, token, extra_headers, framed_body);
}

TEST_F(BridgeTest, RequestFramingAndAmbiguousHeaders) {
    const std::string own_origin = fmt::format("Origin: http://127.0.0.1:{}\r\n", m_port);
    const std::string missing =
        "\"invalid args `name` for command `needs_name`: command needs_name missing required key name\"";
    struct Case {
        std::string name;
        std::string command;
        std::string headers;
        std::string body;
        int status;
        std::string answer; // empty: not checked
    };
    const std::vector<Case> cases = {
        {"chunked body", "needs_name", "Transfer-Encoding: chunked\r\n",
         "5;ext=1\r\n{\"nam\r\n9\r\ne\":\"东\"}\r\n0\r\nTrailer: x\r\n\r\n", 200, "\"hello 东\""},
        {"chunked, upper-case hex", "echo_args", "Transfer-Encoding: Chunked\r\n", "A\r\n{\"a\":[12]}\r\n0\r\n\r\n",
         200, "{\"a\":[12]}"},
        {"no length at all is an empty body", "needs_name", "", "", 400, missing},
        {"length with an exponent", "echo_args", "Content-Length: 1e3\r\n", "{}", 400, ""},
        {"negative length", "echo_args", "Content-Length: -1\r\n", "{}", 400, ""},
        {"length with a sign", "echo_args", "Content-Length: +2\r\n", "{}", 400, ""},
        {"two lengths", "echo_args", "Content-Length: 2\r\nContent-Length: 2\r\n", "{}", 400, ""},
        {"length and chunked", "echo_args", "Content-Length: 7\r\nTransfer-Encoding: chunked\r\n",
         "2\r\n{}\r\n0\r\n\r\n", 400, ""},
        {"unknown transfer coding", "echo_args", "Transfer-Encoding: gzip, chunked\r\n", "2\r\n{}\r\n0\r\n\r\n", 501,
         ""},
        {"bad chunk size", "echo_args", "Transfer-Encoding: chunked\r\n", "zz\r\n{}\r\n0\r\n\r\n", 400, ""},
        {"chunk without its line end", "echo_args", "Transfer-Encoding: chunked\r\n", "2\r\n{}XX0\r\n\r\n", 400, ""},
        {"two Hosts", "echo_args", fmt::format("Host: evil.example:{}\r\nContent-Length: 2\r\n", m_port), "{}", 400,
         ""},
        {"two Origins", "echo_args", own_origin + "Origin: http://evil.example\r\nContent-Length: 2\r\n", "{}", 400,
         ""},
        {"two Sec-Fetch-Sites", "echo_args",
         "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\nContent-Length: 2\r\n", "{}", 400, ""},
        {"two tokens", "echo_args", "Authorization: Bearer x\r\nContent-Length: 2\r\n", "{}", 400, ""},
        {"an empty command name", "", "Content-Length: 2\r\n", "{}", 404, "\"Command  not found\""},
    };
    asio::io_context io;
    for (const auto& c : cases) {
        test::shell::RawConnection conn(io, m_port);
        ASSERT_TRUE(conn.send(raw_call(m_port, m_token, c.command, c.headers, c.body))) << c.name;
        // Every one of them is answered at once, not after a read timeout.
        auto r = conn.read_response(std::chrono::seconds(3));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name;
        if (!c.answer.empty()) {
            EXPECT_EQ(r->body, c.answer) << c.name;
        }
        // Faults are explained: a JSON text, never an empty answer.
        if (c.status == 400 && c.answer.empty()) {
            EXPECT_EQ(r->body.substr(0, 1), "\"") << c.name;
        }
    }
}

TEST_F(BridgeTest, RequestsSentTogetherAreAnsweredInTurn) {
    // Requests written in one go (as a pipelining client does) arrive in one read; each is
    // answered in its order, at once, not after the idle deadline.
    const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", m_port);
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<int> statuses;
        std::vector<std::string> bodies; // empty: not checked
    };
    const std::vector<Case> cases = {
        {"two calls",
         raw_call(m_port, m_token, "echo_args", "Content-Length: 7\r\n", "{\"a\":1}") +
             raw_call(m_port, m_token, "echo_args", "Content-Length: 7\r\n", "{\"b\":2}"),
         {200, 200},
         {"{\"a\":1}", "{\"b\":2}"}},
        {"a chunked call, then a page",
         raw_call(m_port, m_token, "echo_args", "Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n") +
             "GET / HTTP/1.1\r\n" + host + "\r\n",
         {200, 200},
         {}},
        {"three bodiless requests",
         "GET / HTTP/1.1\r\n" + host + "\r\nGET / HTTP/1.1\r\n" + host + "\r\nGET /elsewhere HTTP/1.1\r\n" + host +
             "\r\n",
         {200, 200, 404},
         {}},
        {"a call whose answer waits, then another",
         raw_call(m_port, m_token, "needs_name", "Content-Length: 12\r\n", "{\"name\":\"x\"}") +
             raw_call(m_port, m_token, "needs_name", "Content-Length: 12\r\n", "{\"name\":\"y\"}"),
         {200, 200},
         {"\"hello x\"", "\"hello y\""}},
    };
    asio::io_context io;
    for (const auto& c : cases) {
        test::shell::RawConnection conn(io, m_port);
        ASSERT_TRUE(conn.send(c.bytes)) << c.name;
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            // A request left unanswered is closed at the test server's idle deadline, which ends
            // the read: the bound only keeps a broken server from holding the test.
            auto r = conn.read_response(std::chrono::seconds(30));
            ASSERT_TRUE(r) << c.name << ": answer " << i;
            EXPECT_EQ(r->status, c.statuses[i]) << c.name << ": answer " << i;
            if (!c.bodies.empty()) {
                EXPECT_EQ(r->body, c.bodies[i]) << c.name << ": answer " << i;
            }
        }
    }
}

TEST_F(BridgeTest, OversizedChunkedBodyIsRefusedBeforeItEnds) {
    // The limit is 4096 bytes: the body goes over it and never ends. The refusal must come
    // while the client is still sending, which shows nothing waited to hold the whole body.
    asio::io_context io;
    test::shell::RawConnection conn(io, m_port);
    ASSERT_TRUE(conn.send(raw_call(m_port, m_token, "echo_args", "Transfer-Encoding: chunked\r\n", "")));
    const std::string chunk = "400\r\n" + std::string(1024, ' ') + "\r\n";
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(conn.send(chunk));
    auto r = conn.read_response(std::chrono::seconds(5));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_TRUE(r->closes());

    // A declared length over the limit is refused before its body is sent.
    test::shell::RawConnection declared(io, m_port);
    ASSERT_TRUE(declared.send(raw_call(m_port, m_token, "echo_args", "Content-Length: 1000000000\r\n", "")));
    auto d = declared.read_response(std::chrono::seconds(5));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, 413);

    // Exactly at the limit, in many chunks, is still a call.
    test::shell::RawConnection fits(io, m_port);
    std::string body = "{}" + std::string(4094, ' ');
    std::string framed;
    for (std::size_t at = 0; at < body.size(); at += 100) {
        auto part = body.substr(at, 100);
        framed += fmt::format("{:x}\r\n{}\r\n", part.size(), part);
    }
    ASSERT_TRUE(
        fits.send(raw_call(m_port, m_token, "echo_args", "Transfer-Encoding: chunked\r\n", framed + "0\r\n\r\n")));
    auto f = fits.read_response(std::chrono::seconds(5));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->status, 200);
    EXPECT_EQ(f->body, "{}");
}

TEST_F(BridgeTest, ClientsThatNeverFinishTheirHeadersAreDropped) {
    // One header line at a time, each well within any per-read timeout, never the last one: a
    // limit that each line renewed would keep it for the whole 20 s, the head's one-second
    // deadline drops it, however late a loaded machine notices.
    asio::io_context io;
    test::shell::RawConnection slow(io, m_port);
    ASSERT_TRUE(slow.send("POST /ipc/echo_args HTTP/1.1\r\n"));
    bool dropped = false;
    for (int i = 0; i < 200 && !dropped; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        dropped = !slow.send(fmt::format("X-Line-{}: x\r\n", i)) || slow.closed_within(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(dropped || slow.closed_within(std::chrono::milliseconds(100)));

    // A kept-alive connection that goes quiet is closed the same way, and its answers say
    // when, so that a client with the same limit of its own does not reuse it as it closes.
    test::shell::RawConnection idle(io, m_port);
    ASSERT_TRUE(idle.send(raw_call(m_port, m_token, "echo_args", "Content-Length: 2\r\n", "{}")));
    auto r = idle.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->head.find("\r\nKeep-Alive: timeout=1\r\n"), std::string::npos) << r->head;
    EXPECT_TRUE(idle.closed_within(std::chrono::seconds(3)));
}

TEST(BridgeUnderSiege, HeldConnectionsAndStreamsDoNotStopCalls) {
    // Strangers that hold half-sent headers and pages that hold event streams take no
    // capacity that calls need. The header deadline is long here, so the strangers stay.
    EventHub events;
    app::Application app(events, 2, 2);
    app::CommandTable table = make_test_table();
    BridgeOptions options;
    options.port = 0;
    options.header_timeout = std::chrono::seconds(60);
    auto bridge = Bridge::start(app, table, events, options);
    ASSERT_TRUE(bridge);
    const auto port = (*bridge)->port();
    const auto token = *(*bridge)->token_for("main");

    asio::io_context io;
    std::vector<std::unique_ptr<test::shell::RawConnection>> held;
    for (int i = 0; i < 500; ++i) {
        held.push_back(std::make_unique<test::shell::RawConnection>(io, port));
        ASSERT_TRUE(held.back()->send("POST /ipc/echo_args HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
    const std::string stream =
        fmt::format("GET /events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n\r\n", port, token);
    for (int i = 0; i < 100; ++i) {
        held.push_back(std::make_unique<test::shell::RawConnection>(io, port));
        ASSERT_TRUE(held.back()->send(stream));
        ASSERT_TRUE(held.back()->read_until(": connected\n\n")) << i;
    }
    EXPECT_EQ(events.subscriber_count(), 100u);

    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(std::chrono::seconds(10));
    // A call that waited for the strangers would wait out their minute-long header deadline and
    // fail on its 10 s read limit; how fast it is answered is the siege benchmark's.
    auto r = cli.Post("/ipc/needs_name", {{"Authorization", "Bearer " + token}}, R"({"name":"x"})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "\"hello x\"");

    events.emit("ping", Json(1));
    EXPECT_TRUE(held.back()->read_until("event: ping\ndata: 1\n\n"));
}

TEST(BridgeStop, EndsPromptlyWhateverTheClientsDo) {
    EventHub events;
    app::Application app(events, 2, 2);
    app::CommandTable table = make_test_table();
    BridgeOptions options;
    options.port = 0;
    auto bridge = Bridge::start(app, table, events, options);
    ASSERT_TRUE(bridge);
    const auto port = (*bridge)->port();
    const auto token = *(*bridge)->token_for("main");

    asio::io_context io;
    std::vector<std::unique_ptr<test::shell::RawConnection>> held;
    for (int i = 0; i < 20; ++i) {
        held.push_back(std::make_unique<test::shell::RawConnection>(io, port));
        held.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    // A stream whose page reads nothing, with enough queued to fill the socket buffers.
    test::shell::RawConnection stuck(io, port);
    stuck.send(
        fmt::format("GET /events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n\r\n", port, token));
    ASSERT_TRUE(stuck.read_until(": connected\n\n"));
    for (int i = 0; i < 256; ++i) events.emit("bulk", Json(std::string(64 * 1024, 'x')));
    // And a reading stream, which must see its stream end properly.
    test::shell::RawConnection reading(io, port);
    reading.send(
        fmt::format("GET /events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n\r\n", port, token));
    ASSERT_TRUE(reading.read_until(": connected\n\n"));

    auto started = std::chrono::steady_clock::now();
    (*bridge)->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_TRUE(reading.read_until("\r\n0\r\n\r\n"));
    EXPECT_TRUE(reading.closed_within(std::chrono::seconds(2)));
    EXPECT_EQ(events.subscriber_count(), 0u);
}

// Reads one window's event stream on a thread, collecting what arrives.
class StreamReader {
  public:
    StreamReader(std::uint16_t port, std::string token) {
        m_thread = std::thread([this, port, token] {
            httplib::Client cli("127.0.0.1", port);
            cli.set_read_timeout(std::chrono::seconds(10));
            auto r = cli.Get("/events", {{"Authorization", "Bearer " + token}}, [this](const char* data, size_t len) {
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
        return m_cv.wait_for(lock, std::chrono::seconds(10), [&] {
            return m_text.find(needle) != std::string::npos || m_ended;
        }) && m_text.find(needle) != std::string::npos;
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
    EXPECT_NE(
        main_stream.text().find("event: provider-switched\ndata: {\"appType\":\"codex\",\"providerId\":\"p1\"}\n\n"),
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

// A command's channel to its page fails once no page of the window reads its stream (none
// yet, another window's only, or the one there was cut off), so the work feeding it can end.
TEST(EventHubTest, APageChannelFailsOnceItsWindowHasNoPageReading) {
    EventHub hub(1000);
    app::PageChannel channel = app::page_channel(hub, "main", "c1");
    EXPECT_FALSE(channel(Json(1)));
    auto tray = hub.subscribe("tray-panel");
    EXPECT_FALSE(channel(Json(1)));

    auto main = hub.subscribe("main");
    EXPECT_TRUE(channel(Json(2)));
    std::string frame;
    ASSERT_EQ(main->next(frame, std::chrono::milliseconds(0)), EventSubscription::Status::Frame);
    EXPECT_EQ(frame, "event: channel:c1\ndata: 2\n\n");

    // Falling behind cuts the page off: its channels end with it.
    for (int i = 0; i < 50; ++i) hub.emit_to("main", "e", Json(std::string(40, 'x')));
    EXPECT_FALSE(channel(Json(3)));
    hub.unsubscribe(main);
    EXPECT_FALSE(channel(Json(3)));
    EXPECT_TRUE(app::page_channel(hub, "tray-panel", "c2")(Json(4)));
}

TEST(BridgeStart, TakenPortFallsBackToAFreeOne) {
    EventHub events;
    app::Application app(events, 1, 1);
    app::CommandTable table;
    BridgeOptions options;
    options.port = 0;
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

// A download a command prepared: streamed once to whoever holds its ticket, with the file's
// name; a wrong ticket costs the right one nothing.
TEST_F(BridgeTest, ADownloadTicketServesItsBytesOnce) {
    // Three times what the pipe holds, so the producer has to wait for the connection.
    std::string expected;
    for (std::size_t i = 0; expected.size() < 3 * app::kDownloadPipeBytes; ++i) expected += fmt::format("{:08x}", i);
    app::PreparedDownload download;
    download.file_name = "狐 foxes.zip";
    download.content_type = "application/zip";
    download.run = [expected](app::DownloadSink& sink) -> Result<void> {
        if (!sink.begin()) return AppError::message("gone");
        for (std::size_t at = 0; at < expected.size(); at += 65536)
            if (!sink.write(std::string_view(expected).substr(at, 65536))) return AppError::message("gone");
        return {};
    };
    const auto ticket = *app::download_tickets(m_app).issue("main", std::move(download));

    std::string upper = ticket;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& wrong :
         {upper, ticket.substr(0, 31), ticket + "0", std::string("../ipc/echo_args"), std::string(32, '0')}) {
        auto r = client().Get("/download/" + wrong);
        ASSERT_TRUE(r) << wrong;
        EXPECT_EQ(r->status, 404) << wrong;
    }

    auto r = client().Get("/download/" + ticket);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
    // (The client decodes the UTF-8 name's percent escapes as it reads the field.)
    EXPECT_TRUE(r->get_header_value("Content-Disposition")
                    .starts_with("attachment; filename=\"____foxes.zip\"; filename*=UTF-8''"))
        << r->get_header_value("Content-Disposition");
    EXPECT_EQ(r->body.size(), expected.size());
    EXPECT_TRUE(r->body == expected);

    auto again = client().Get("/download/" + ticket);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);
}

TEST_F(BridgeTest, ADownloadThatFailsNeverLooksComplete) {
    app::PreparedDownload refused;
    refused.run = [](app::DownloadSink&) -> Result<void> { return AppError::message("下载批量生图结果失败: 404"); };
    auto r = client().Get("/download/" + *app::download_tickets(m_app).issue("main", std::move(refused)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 502);
    EXPECT_EQ(r->body, "\"下载批量生图结果失败: 404\"");

    // It fails only once the first bytes have reached the client.
    std::promise<void> delivered;
    app::PreparedDownload broken;
    broken.run = [seen = delivered.get_future().share()](app::DownloadSink& sink) -> Result<void> {
        sink.begin();
        sink.write("PK\x03\x04 half an archive");
        seen.wait();
        return AppError::message("读取批量生图结果失败");
    };
    // The transfer ends without its closing chunk: a browser sees a broken body, not a file.
    asio::io_context io;
    test::shell::RawConnection raw(io, m_port);
    raw.send(fmt::format("GET /download/{} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n",
                         *app::download_tickets(m_app).issue("main", std::move(broken)), m_port));
    EXPECT_TRUE(raw.read_until("half an archive"));
    delivered.set_value();
    EXPECT_FALSE(raw.read_until("\r\n0\r\n\r\n"));
    EXPECT_TRUE(raw.closed_within(std::chrono::seconds(10)));

    // A receiver that goes away stops the producer.
    std::promise<bool> stopped;
    app::PreparedDownload endless;
    endless.run = [&stopped](app::DownloadSink& sink) -> Result<void> {
        sink.begin();
        const std::string chunk(65536, 'z');
        while (sink.write(chunk)) {
        }
        stopped.set_value(true);
        return AppError::message("gone");
    };
    auto left = client().Get("/download/" + *app::download_tickets(m_app).issue("main", std::move(endless)),
                             [](const char*, std::size_t) { return false; });
    EXPECT_FALSE(left);
    auto done = stopped.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// Opened once, waited on by any number.
class Gate {
  public:
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_open; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// A bridge of its own for the tests of what all connections hold together, with a command
// that answers only when the test lets it (a call in flight) and bounds the tests set small.
struct SiegedBridge {
    explicit SiegedBridge(const std::function<void(BridgeOptions&)>& adjust) {
        table.add({"held_call", app::CommandKind::Task, app::CommandInput::Read,
                   [this](app::CommandContext&) -> app::CommandOutcome {
                       entered.open();
                       released.wait();
                       return Json("released");
                   }});
        BridgeOptions options;
        options.port = 0;
        options.header_timeout = std::chrono::seconds(60);
        options.assets = &no_assets;
        adjust(options);
        auto started = Bridge::start(app, table, events, options);
        EXPECT_TRUE(started);
        if (!started) return;
        bridge = std::move(*started);
        port = bridge->port();
        token = *bridge->token_for("main");
    }
    ~SiegedBridge() {
        released.open();
        if (bridge) bridge->stop();
    }
    std::unique_ptr<test::shell::RawConnection> open(asio::io_context& io) const {
        return std::make_unique<test::shell::RawConnection>(io, port);
    }
    // A whole call on a connection of its own: its status, or 0 when it was not answered.
    int call(const std::string& command, const std::string& body) const {
        asio::io_context io;
        test::shell::RawConnection c(io, port);
        if (!c.send(raw_call(port, token, command, fmt::format("Content-Length: {}\r\n", body.size()), body))) return 0;
        auto r = c.read_response();
        return r ? r->status : 0;
    }

    EventHub events;
    app::Application app{events, 4, 2};
    app::CommandTable table = make_test_table();
    EmbeddedAssetSet no_assets;
    Gate entered;
    Gate released;
    std::unique_ptr<Bridge> bridge;
    std::uint16_t port = 0;
    std::string token;
};

TEST(BridgeUnderSiege, PastTheConnectionBoundTheIdlestGoesFirstAndCallsStay) {
    SiegedBridge b([](BridgeOptions& o) { o.max_connections = 3; });
    asio::io_context io;
    // A call in flight, a connection lingering after its refusal, one with half a head.
    auto in_flight = b.open(io);
    ASSERT_TRUE(in_flight->send(raw_call(b.port, b.token, "held_call", "Content-Length: 2\r\n", "{}")));
    b.entered.wait();
    auto refused = b.open(io);
    ASSERT_TRUE(refused->send("BROKEN\r\n\r\n"));
    auto r = refused->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    auto half = b.open(io);
    ASSERT_TRUE(half->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));

    // Each newcomer takes the place of an idle one, the lingering one first...
    auto second_half = b.open(io);
    ASSERT_TRUE(second_half->send("GET / HTTP/1.1\r\n"));
    EXPECT_TRUE(refused->closed_within(std::chrono::seconds(10)));
    // ...and an ordinary call still gets through, at the cost of a half-sent head.
    EXPECT_EQ(b.call("echo_args", "{}"), 200);
    bool half_went = false;
    for (int round = 0; !half_went && round < 100; ++round)
        half_went = half->closed_within(std::chrono::milliseconds(50)) ||
                    second_half->closed_within(std::chrono::milliseconds(50));
    EXPECT_TRUE(half_went);

    // The call in flight was never among them, and is answered once it is done.
    b.released.open();
    auto answer = in_flight->read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "\"released\"");
}

// Event streams have a bound of their own (a quarter of the connections): a token holder that
// opens one stream after another ends its own oldest ones and never the calls' room, and a
// stream whose page has gone is let go at once, not at its next keep-alive write.
TEST(BridgeUnderSiege, EventStreamsPastTheirBoundEndTheOldestAndCallsStay) {
    SiegedBridge b([](BridgeOptions& o) {
        o.max_connections = 16;
        o.keep_alive_comment_interval = std::chrono::minutes(10);
    });
    asio::io_context io;
    const std::string stream =
        fmt::format("GET /events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n\r\n", b.port, b.token);
    std::vector<std::unique_ptr<test::shell::RawConnection>> streams;
    for (int i = 0; i < 16; ++i) {
        streams.push_back(b.open(io));
        ASSERT_TRUE(streams.back()->send(stream));
        ASSERT_TRUE(streams.back()->read_until(": connected\n\n")) << i;
    }
    EXPECT_EQ(b.call("echo_args", "{}"), 200);
    // The twelve oldest ended properly (their pages would open them again); the newest four stream on.
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(streams[static_cast<std::size_t>(i)]->read_until("\r\n0\r\n\r\n")) << i;
        EXPECT_TRUE(streams[static_cast<std::size_t>(i)]->closed_within(std::chrono::seconds(10))) << i;
    }
    b.events.emit("ping", Json(1));
    for (int i = 12; i < 16; ++i)
        EXPECT_TRUE(streams[static_cast<std::size_t>(i)]->read_until("event: ping\ndata: 1\n\n")) << i;

    // The pages of the four go away: their streams end without waiting for a write to fail.
    streams.clear();
    for (int round = 0; b.events.subscriber_count() > 0 && round < 200; ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(b.events.subscriber_count(), 0u);
}

// A file of the interface left unread holds its connection in the middle of an answer; anyone
// may ask for one, so such connections make room for a call like idle ones do.
TEST(BridgeUnderSiege, AnswersLeftUnreadMakeRoomForACall) {
    // Far more than the kernel's buffers take: its answer stays unsent while nobody reads.
    const auto assets = EmbeddedAssetSet::from_plain(
        {{"/index.html", "<html></html>"}, {"/assets/big.js", std::string(16 * 1024 * 1024, 'x')}});
    SiegedBridge b([&](BridgeOptions& o) {
        o.max_connections = 2;
        o.assets = &assets;
    });
    asio::io_context io;
    std::vector<std::unique_ptr<test::shell::RawConnection>> unread;
    for (int i = 0; i < 2; ++i) {
        unread.push_back(b.open(io));
        const std::string get = fmt::format("GET /assets/big.js HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", b.port);
        ASSERT_TRUE(unread.back()->send(get + get));
        // Its answer has begun, so the connection is sending, not waiting for a request.
        ASSERT_TRUE(unread.back()->read_until("200 OK"));
    }
    EXPECT_EQ(b.call("echo_args", "{}"), 200);
    EXPECT_TRUE(unread.front()->closed_within(std::chrono::seconds(10)));
}

TEST(BridgeUnderSiege, PartialHeadsTogetherStayWithinTheirBound) {
    // Each head alone is within the 64 KiB limit; together they are past the bound, so the
    // one that has waited longest goes while the others stay.
    SiegedBridge b([](BridgeOptions& o) { o.max_held_input_bytes = 200 * 1024; });
    asio::io_context io;
    std::vector<std::unique_ptr<test::shell::RawConnection>> heads;
    const std::string part = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Fill: " + std::string(60 * 1024, 'a');
    for (int i = 0; i < 8; ++i) {
        heads.push_back(b.open(io));
        ASSERT_TRUE(heads.back()->send(part));
    }
    int closed = 0;
    for (auto& h : heads) closed += h->closed_within(std::chrono::milliseconds(0)) ? 1 : 0;
    // Eight heads of 60 KiB in a bound of 200 KiB: at least five have gone once the last is read.
    for (int round = 0; closed < 5 && round < 100; ++round) {
        closed = 0;
        for (auto& h : heads) closed += h->closed_within(std::chrono::milliseconds(50)) ? 1 : 0;
    }
    EXPECT_GE(closed, 5);
    EXPECT_LT(closed, 8);
    EXPECT_EQ(b.call("echo_args", "{}"), 200);
}

TEST_F(BridgeTest, AHeadPastTheLimitIs431HoweverItArrives) {
    // 64 KiB of head, the request line and the blank line included, is the most a head may be.
    const auto head_of = [&](std::size_t total, bool ended) {
        std::string head = fmt::format("GET / HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Fill: ", m_port);
        const std::size_t rest = total - head.size() - 4;
        return head + std::string(rest, 'a') + (ended ? "\r\n\r\n" : "\r\n");
    };
    const struct {
        std::size_t bytes;
        bool ended;
        int status;
    } cases[] = {{64 * 1024, true, 200}, {64 * 1024 + 1, true, 431}, {73'700, true, 431}, {70'000, false, 431}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        asio::io_context io;
        test::shell::RawConnection conn(io, m_port);
        ASSERT_TRUE(conn.send(head_of(c.bytes, c.ended)));
        auto r = conn.read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
    }
}

TEST(BridgeUnderSiege, ACallsCommandIsKnownBeforeItsBodyIsRead) {
    SiegedBridge b([](BridgeOptions&) {});
    asio::io_context io;
    // The heads promise 60 MB that never comes: the answers come without it.
    const struct {
        const char* command;
        int status;
    } cases[] = {{"no_such_command", 404}, {"always_fails", 413}, {"echo_args", 413}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto conn = b.open(io);
        ASSERT_TRUE(conn->send(raw_call(b.port, b.token, c.command, "Content-Length: 60000000\r\n", "[0,")));
        auto r = conn->read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        if (c.status == 404) {
            EXPECT_EQ(r->body, "\"Command no_such_command not found\"");
        }
    }
    // Within its command's bound a body is read and run as before: a command that reads its
    // call takes a few megabytes, one that reads nothing far less.
    EXPECT_EQ(b.call("echo_args", "\"" + std::string(3 * 1024 * 1024, 'x') + "\""), 200);
    EXPECT_EQ(b.call("always_fails", "{\"pad\":\"" + std::string(32 * 1024, 'x') + "\"}"), 400);
    EXPECT_EQ(b.call("always_fails", "{\"pad\":\"" + std::string(128 * 1024, 'x') + "\"}"), 413);
}

TEST(BridgeUnderSiege, ABodyThatWouldParseIntoTooMuchIsRefusedUnparsed) {
    SiegedBridge b([](BridgeOptions&) {});
    const auto many = [](const std::string& value, std::size_t bytes) {
        std::string body = "[";
        while (body.size() < bytes) body += value + ",";
        body.back() = ']';
        return body;
    };
    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"a million zeros", many("0", 2'000'000), 413},
        {"a million empty strings", many("\"\"", 3'000'000), 413},
        {"a page's largest call", many("{\"id\":\"x\",\"on\":true}", 400'000), 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        test::shell::RawConnection conn(io, b.port);
        ASSERT_TRUE(conn.send(
            raw_call(b.port, b.token, "echo_args", fmt::format("Content-Length: {}\r\n", c.body.size()), c.body)));
        auto r = conn.read_response(std::chrono::seconds(30));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        if (c.status == 413) {
            EXPECT_NE(r->body.find("too many values"), std::string::npos) << r->body;
        }
    }
}

TEST(BridgeUnderSiege, BodiesPastTheirSharedBoundWaitUnreadUntilRoomIsMade) {
    // Room for one body of 10 KB (what its parse may build included), not two.
    SiegedBridge b([](BridgeOptions& o) { o.max_held_body_bytes = body_reservation(10'000) + 1; });
    asio::io_context io;
    const std::string body = "{\"pad\":\"" + std::string(10'000 - 10, 'x') + "\"}";
    auto first = b.open(io);
    ASSERT_TRUE(
        first->send(raw_call(b.port, b.token, "held_call", fmt::format("Content-Length: {}\r\n", body.size()), body)));
    b.entered.wait();
    asio::io_context io2;
    auto second = std::make_unique<test::shell::RawConnection>(io2, b.port);
    ASSERT_TRUE(
        second->send(raw_call(b.port, b.token, "echo_args", fmt::format("Content-Length: {}\r\n", body.size()), body)));
    // A call without a body needs no room.
    EXPECT_EQ(b.call("echo_args", ""), 200);
    EXPECT_FALSE(second->read_response(std::chrono::milliseconds(200))) << "answered while the first body was held";
    b.released.open();
    ASSERT_TRUE(first->read_response());
    auto r = second->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, body);
}

} // namespace
} // namespace quvix::shell
