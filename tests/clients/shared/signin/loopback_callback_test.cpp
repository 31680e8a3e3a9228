// The loopback callback server without a vendor: what each request to it is answered, what
// reaches the sign-in, and how it ends (a take, its lifetime, a stop) with its port let go,
// also when a stop comes during a slow take or the hook drops the server's last owner.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <asio.hpp>
#include <gtest/gtest.h>
#include <httplib.h>

#include "clients/shared/signin/loopback_callback.h"
#include "network/http_client.h"

namespace {

using namespace quvix::clients::shared::signin;
using namespace std::chrono_literals;

constexpr const char* kState = "s-0123456789";

// What the server handed to the sign-in, and how it ended.
struct Seen {
    std::mutex mutex;
    std::vector<std::string> taken; // "code|error" of each take
    std::promise<CallbackEnd> ended;
};

LoopbackCallbackOptions test_options(const std::shared_ptr<Seen>& seen) {
    LoopbackCallbackOptions options;
    options.path = "/cb";
    options.expected_state = kState;
    options.content_type = "text/plain; charset=utf-8";
    options.wrong_state = {400, "wrong state", {}};
    options.repeated = {409, "already", {}};
    options.judge = [](const CallbackQuery& query) -> std::optional<CallbackReply> {
        if (query.only("code") || query.only("error")) return std::nullopt;
        return CallbackReply{400, "no code", {}};
    };
    options.take = [seen](const CallbackQuery& query) {
        std::lock_guard lock(seen->mutex);
        seen->taken.push_back(query.only("code").value_or("") + "|" + query.only("error").value_or(""));
        return CallbackReply{200, "taken", {{"Location", "/next"}, {"X-Bad", "a\r\nSet-Cookie: x=1"}}};
    };
    options.finished = [seen](CallbackEnd end, const std::string&) { seen->ended.set_value(end); };
    return options;
}

httplib::Result get(std::uint16_t port, const std::string& target) {
    httplib::Client client("127.0.0.1", port);
    return client.Get(target.c_str());
}

bool accepts(std::uint16_t port) { return quvix::network::loopback_port_accepts(port, 500ms); }

TEST(LoopbackCallbackServer, AnswersEachRequestByPathStateAndOrderAndHandsOverOnlyTheFirstCallback) {
    auto seen = std::make_shared<Seen>();
    auto ended = seen->ended.get_future();
    LoopbackCallbackServer server;
    const auto port = server.bind(0);
    ASSERT_TRUE(port) << port.error();
    auto options = test_options(seen);
    options.ends_on_take = false;
    server.start(std::move(options));

    const std::string state = std::string("state=") + kState;
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/other?" + state + "&code=c", 404, ""},
        {"/cb/?" + state + "&code=c", 404, ""},
        {"/cb", 400, "wrong state"},
        {"/cb?state=wrong&code=c", 400, "wrong state"},
        {"/cb?state=" + std::string(kState).substr(1) + "&code=c", 400, "wrong state"},
        {"/cb?state=wrong&" + state + "&code=c", 400, "wrong state"},
        {"/cb?" + state, 400, "no code"},
        // The first callback the sign-in accepts is taken, with its parameters decoded.
        {"/cb?" + state + "&error=access%20denied", 200, "taken"},
        {"/cb?" + state + "&code=c", 409, "already"},
        {"/cb?" + state, 400, "no code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto reply = get(*port, c.target);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->body, c.body);
        EXPECT_EQ(reply->get_header_value("Cache-Control"), "no-store");
        EXPECT_EQ(reply->get_header_value("Referrer-Policy"), "no-referrer");
        if (c.body == "taken") {
            EXPECT_EQ(reply->get_header_value("Location"), "/next");
            // A header value that would start another header is not sent at all.
            EXPECT_FALSE(reply->has_header("X-Bad"));
            EXPECT_FALSE(reply->has_header("Set-Cookie"));
        }
    }
    httplib::Client client("127.0.0.1", *port);
    auto posted = client.Post(("/cb?" + state + "&code=c").c_str(), "", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 404);
    {
        std::lock_guard lock(seen->mutex);
        EXPECT_EQ(seen->taken, std::vector<std::string>{"|access denied"});
    }

    // A server that does not end with its take serves on until it is stopped.
    EXPECT_EQ(ended.wait_for(0s), std::future_status::timeout);
    server.stop();
    EXPECT_FALSE(accepts(*port));
    EXPECT_EQ(ended.get(), CallbackEnd::Stopped);
}

TEST(LoopbackCallbackServer, EndsWithItsTakeItsLifetimeOrAStopAndLetsThePortGo) {
    enum class Ending { Take, Lifetime, StopAtOnce, StopAfterARequest, DropUnstarted };
    struct Case {
        const char* name;
        Ending ending;
        std::optional<CallbackEnd> heard; // none: the hook never runs
    };
    const std::vector<Case> cases = {
        {"take", Ending::Take, CallbackEnd::Taken},
        {"lifetime", Ending::Lifetime, CallbackEnd::Expired},
        {"stop before the thread served", Ending::StopAtOnce, CallbackEnd::Stopped},
        {"stop after a request", Ending::StopAfterARequest, CallbackEnd::Stopped},
        {"bound, never started", Ending::DropUnstarted, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto seen = std::make_shared<Seen>();
        auto ended = seen->ended.get_future();
        std::uint16_t port = 0;
        {
            LoopbackCallbackServer server;
            auto bound = server.bind(0);
            ASSERT_TRUE(bound) << bound.error();
            port = *bound;
            auto options = test_options(seen);
            if (c.ending == Ending::Lifetime) options.lifetime = 1ms;
            if (c.ending != Ending::DropUnstarted) server.start(std::move(options));
            switch (c.ending) {
            case Ending::Take: {
                auto reply = get(port, std::string("/cb?state=") + kState + "&code=c%2B1");
                ASSERT_TRUE(reply);
                EXPECT_EQ(reply->body, "taken");
                break;
            }
            case Ending::Lifetime:
                ended.wait();
                break;
            case Ending::StopAtOnce:
                server.stop();
                break;
            case Ending::StopAfterARequest:
                ASSERT_EQ(get(port, "/cb?state=wrong")->status, 400);
                server.stop();
                server.stop(); // again: nothing more happens
                break;
            case Ending::DropUnstarted:
                break;
            }
        }
        // The destructor joined the thread: the hook has run (or never will).
        EXPECT_FALSE(accepts(port));
        if (c.heard) {
            ASSERT_EQ(ended.wait_for(0s), std::future_status::ready);
            EXPECT_EQ(ended.get(), *c.heard);
        } else {
            EXPECT_EQ(ended.wait_for(0s), std::future_status::timeout);
        }
        std::lock_guard lock(seen->mutex);
        EXPECT_EQ(seen->taken,
                  c.ending == Ending::Take ? std::vector<std::string>{"c+1|"} : std::vector<std::string>{});
    }
}

// The take of a server that ends with it may wait on a vendor: the port is free by then, a stop
// returns at once, and the browser still gets the page once the take is done.
TEST(LoopbackCallbackServer, AStopDuringASlowTakeReturnsAtOnceAndTheBrowserStillGetsItsPage) {
    auto seen = std::make_shared<Seen>();
    auto ended = seen->ended.get_future();
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    LoopbackCallbackServer server;
    const auto port = server.bind(0);
    ASSERT_TRUE(port);
    auto options = test_options(seen);
    options.take = [&](const CallbackQuery&) {
        entered.set_value();
        released.wait();
        return CallbackReply{200, "slow page", {}};
    };
    server.start(std::move(options));
    auto reply =
        std::async(std::launch::async, [&] { return get(*port, std::string("/cb?state=") + kState + "&code=c"); });
    entered.get_future().wait();
    EXPECT_FALSE(accepts(*port));
    // Bounded only so that a stop stuck behind the take fails rather than hangs.
    auto stopping = std::async(std::launch::async, [&] { server.stop(); });
    const bool stopped = stopping.wait_for(60s) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(stopped);
    stopping.get();
    auto answered = reply.get();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->body, "slow page");
    EXPECT_EQ(ended.get(), CallbackEnd::Taken);
}

// A browser connection whose request has only begun when the server is stopped. The
// connection made after it is answered before the function returns: the server accepts in
// order, so this one is accepted and being read by then.
asio::ip::tcp::socket open_half_request(asio::io_context& io, std::uint16_t port) {
    asio::ip::tcp::socket browser(io);
    browser.connect({asio::ip::address_v4::loopback(), port});
    asio::write(browser, asio::buffer(std::string("GET /cb?state=") + kState + "&code=late HTTP/1.1\r\nHost: x\r\n"));
    EXPECT_EQ(get(port, "/cb?state=wrong")->status, 400);
    return browser;
}

std::string read_to_end(asio::ip::tcp::socket& socket) {
    std::string out;
    char chunk[512];
    asio::error_code ec;
    for (;;) {
        const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
        if (ec) break;
        out.append(chunk, n);
    }
    return out;
}

// With a drain, a stop lets the port go at once and still answers a request already on its
// way; past the drain a connection still open is closed, and only then does the server end.
TEST(LoopbackCallbackServer, AStopWithADrainLetsAnOpenRequestFinishForThatLongOnly) {
    for (const bool within : {true, false}) {
        SCOPED_TRACE(within ? "request finished within the drain" : "drain over first");
        auto seen = std::make_shared<Seen>();
        auto ended = seen->ended.get_future();
        LoopbackCallbackServer server;
        const auto port = server.bind(0);
        ASSERT_TRUE(port) << port.error();
        auto options = test_options(seen);
        options.ends_on_take = false;
        // Far past anything the test waits for, or over at once.
        options.drain = within ? std::chrono::milliseconds(600s) : 1ms;
        server.start(std::move(options));
        asio::io_context io;
        auto browser = open_half_request(io, *port);
        server.stop();
        EXPECT_FALSE(accepts(*port));
        if (within) {
            asio::write(browser, asio::buffer(std::string("\r\n")));
            const std::string reply = read_to_end(browser);
            EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
            EXPECT_TRUE(reply.ends_with("\r\n\r\ntaken")) << reply;
            EXPECT_EQ(ended.get(), CallbackEnd::Stopped);
        } else {
            // The server ends once the drain has closed the connection.
            EXPECT_EQ(ended.get(), CallbackEnd::Stopped);
            asio::error_code ignored;
            asio::write(browser, asio::buffer(std::string("\r\n")), ignored);
            EXPECT_EQ(read_to_end(browser), "");
        }
        std::lock_guard lock(seen->mutex);
        EXPECT_EQ(seen->taken, within ? std::vector<std::string>{"late|"} : std::vector<std::string>{});
    }
}

// A sign-in's clean-up after its lifetime may drop the server from the hook itself.
TEST(LoopbackCallbackServer, AHookMayDropTheServersLastOwner) {
    auto server = std::make_shared<LoopbackCallbackServer>();
    const auto port = server->bind(0);
    ASSERT_TRUE(port);
    std::promise<void> dropped;
    LoopbackCallbackOptions options;
    options.path = "/cb";
    options.expected_state = kState;
    options.lifetime = 1ms;
    options.finished = [&server, &dropped](CallbackEnd, const std::string&) {
        server.reset();
        dropped.set_value();
    };
    server->start(std::move(options));
    dropped.get_future().wait();
    EXPECT_FALSE(accepts(*port));
}

TEST(LoopbackRedirectHost, NamesOnlyTheLoopbackInterface) {
    for (const char* host : {"localhost", "127.0.0.1", "[::1]", "::1"}) EXPECT_TRUE(is_loopback_redirect_host(host));
    for (const char* host : {"", "localhost.example", "127.0.0.2", "0.0.0.0", "example.com", "LOCALHOST.evil"})
        EXPECT_FALSE(is_loopback_redirect_host(host)) << host;
}

} // namespace
