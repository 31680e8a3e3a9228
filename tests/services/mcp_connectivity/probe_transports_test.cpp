/*
 * Tests the MCP probe's transports from the bottom up: first the event-stream decoder and two URL
 * rules on plain strings, then the streamable HTTP and SSE clients against a stub server. The
 * client tests build their client from stub_http and judge a call by the error it returns. The
 * streamable HTTP tests also watch a shared authorization flag, which the client may raise during
 * a call and the test reads afterwards. Which refusals raise it, and which must leave it alone,
 * matters as much as the error kinds.
 */
#include "services/mcp_connectivity/probe_transports.h"

#include <gtest/gtest.h>

#include "services/mcp_connectivity/mcp_stub_server.h"

namespace quvix::services::mcp_connectivity {
namespace {

// The caller keeps its own shared_ptr to the flag, so it can still read the value after this one
// has moved into the client. With redirects off and no proxy, a test sees the stub's own answer.
ProbeHttp stub_http(std::shared_ptr<std::atomic<bool>> auth) {
    network::ClientOptions options;
    options.proxy_mode = network::ProxyMode::Direct;
    options.redirects = network::RedirectPolicy::Never;
    options.total_timeout = std::chrono::milliseconds(10'000);
    return ProbeHttp{*network::HttpClient::build(options), {}, std::move(auth), nullptr};
}

const Json kInitialize = {{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", Json::object()}};

// The first chunk ends in CR and the next begins with LF. Taken as two line ends, they would form
// a blank line and close the event before its data arrived, so the decoder has to remember the CR
// between pushes.
TEST(McpProbeEventStream, SplitsEventsAcrossChunksAndLineEnds) {
    EventStreamDecoder decoder;
    std::vector<StreamEvent> events;
    // CRLF split between chunks, a comment, a two-line data field, an id, an event without data.
    for (std::string_view chunk : {"event: endpoint\r", "\ndata: /m?x=1\r\n\r\n: keep-alive\n",
                                   "data: {\"a\":\ndata: 1}\nid: 7\n\n", "event: empty\n\n"})
        ASSERT_TRUE(decoder.push(chunk, events));
    // Two events, not three: the last block has a name but no data line, so its blank line yields
    // nothing.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "endpoint");
    EXPECT_EQ(events[0].data, "/m?x=1");
    // The name "endpoint" does not carry over: an event without a name of its own is a "message".
    // Its two data lines are joined by a line feed.
    EXPECT_EQ(events[1].event, "message");
    EXPECT_EQ(events[1].data, "{\"a\":\n1}");
    EXPECT_EQ(events[1].id, "7");
}

TEST(McpProbeEventStream, EndlessLineBreaksTheStream) {
    EventStreamDecoder decoder;
    std::vector<StreamEvent> events;
    // One MiB without a line end, pushed up to six times. The decoder has to report failure by 6
    // MiB instead of buffering an unfinished line for ever.
    std::string chunk(1024 * 1024, 'x');
    bool intact = true;
    for (int i = 0; i < 6 && intact; ++i) intact = decoder.push(chunk, events);
    EXPECT_FALSE(intact);
}

TEST(McpProbeOrigin, SameOriginRule) {
    struct Case {
        const char* uri;
        const char* origin;
        bool same;
    };
    // Apart from the letter case of the host, the authority is compared as written, with no
    // default port filled in. Path and query play no part.
    const Case cases[] = {
        {"http://127.0.0.1:8080/message?s=1", "http://127.0.0.1:8080/sse", true},
        {"http://EXAMPLE.com/m", "http://example.com/sse", true},       // letter case of the host
        {"http://user@example.com/m", "http://example.com/sse", false}, // user info is part of it
        {"http://example.com:80/m", "http://example.com/sse", false},   // the default port spelled out
        {"http://example.com:8081/m", "http://example.com:8080/sse", false},
        {"https://example.com/m", "http://example.com/sse", false},
        {"http://evil.test/m", "http://example.com/sse", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_origin(c.uri, c.origin), c.same) << c.uri << " vs " << c.origin;
}

TEST(McpProbeOrigin, MessageEndpointFromTheEndpointEvent) {
    struct Case {
        const char* data;
        const char* endpoint;
    };
    // A relative path is resolved against the root of the host, so "messages" does not land under
    // /base. A lone query keeps the path /base/sse and replaces token=1. An absolute URL comes
    // back unchanged even on another host: the origin is checked when the client posts.
    const Case cases[] = {
        {"/messages?sessionId=abc", "http://127.0.0.1:9000/messages?sessionId=abc"},
        {"messages", "http://127.0.0.1:9000/messages"},
        {"?sessionId=abc", "http://127.0.0.1:9000/base/sse?sessionId=abc"},
        {"https://other.test/m", "https://other.test/m"},
        {"", "http://127.0.0.1:9000/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sse_message_endpoint("http://127.0.0.1:9000/base/sse?token=1", c.data), c.endpoint) << c.data;
}

TEST(McpProbeStreamableHttp, RefusalsAndTheFlag) {
    test::McpStubServer stub;
    struct Case {
        const char* path;
        ProbeTransportErrorKind kind;
        std::optional<std::uint16_t> status;
        bool auth_required;
    };
    // A 401 with a readable challenge becomes its own error kind and carries no status, while a
    // bare 401 is an ordinary client error with status 401; both raise the flag. A challenge that
    // cannot be read as text leaves it down, as do 403 and 500.
    const Case cases[] = {
        {"/401-challenge", ProbeTransportErrorKind::AuthorizationRequired, std::nullopt, true},
        {"/401-bare", ProbeTransportErrorKind::Client, 401, true},
        {"/401-nonascii", ProbeTransportErrorKind::UnexpectedResponse, std::nullopt, false},
        {"/403", ProbeTransportErrorKind::Client, 403, false},
        {"/500", ProbeTransportErrorKind::Client, 500, false},
    };
    for (const auto& c : cases) {
        // A fresh flag for each case, or one raised by an earlier 401 would still be up in the
        // later cases that expect false.
        auto auth = std::make_shared<std::atomic<bool>>(false);
        UnauthorizedAwareClient client(stub_http(auth));
        auto posted = client.post_mcp_message(stub.url(c.path), kInitialize, std::nullopt, std::nullopt,
                                              [](const StreamEvent&) { return true; });
        ASSERT_FALSE(posted) << c.path;
        EXPECT_EQ(posted.error().kind, c.kind) << c.path;
        EXPECT_EQ(posted.error().status, c.status) << c.path;
        EXPECT_EQ(auth->load(), c.auth_required) << c.path;
    }
    auto auth = std::make_shared<std::atomic<bool>>(false);
    UnauthorizedAwareClient client(stub_http(auth));
    auto challenge = client.post_mcp_message(stub.url("/401-challenge"), kInitialize, std::nullopt, std::nullopt,
                                             [](const StreamEvent&) { return true; });
    // The error text is the challenge itself, so a caller can read realm and error code from it.
    EXPECT_EQ(challenge.error().text, "Bearer realm=\"mcp\", error=\"invalid_token\"");
    auto nonascii = client.post_mcp_message(stub.url("/401-nonascii"), kInitialize, std::nullopt, std::nullopt,
                                            [](const StreamEvent&) { return true; });
    EXPECT_EQ(nonascii.error().text, "invalid www-authenticate header value");
}

// The media type is read as an exact prefix, as the MCP clients do: parameters may follow it,
// another spelling of it is no JSON answer.
TEST(McpProbeStreamableHttp, AnswerMediaTypeIsAnExactPrefix) {
    test::McpStubServer stub;
    auto auth = std::make_shared<std::atomic<bool>>(false);
    UnauthorizedAwareClient client(stub_http(auth));
    auto post = [&](const char* path) {
        return client.post_mcp_message(stub.url(path), kInitialize, std::nullopt, std::nullopt,
                                       [](const StreamEvent&) { return true; });
    };
    auto json = post("/json-charset");
    ASSERT_TRUE(json) << json.error().text;
    EXPECT_EQ(json->kind, PostAnswer::Kind::Message);
    for (const char* other : {"/json-capitals", "/json-as-text"}) {
        auto refused = post(other);
        ASSERT_FALSE(refused) << other;
        EXPECT_EQ(refused.error().kind, ProbeTransportErrorKind::UnexpectedContentType) << other;
    }
    EXPECT_FALSE(auth->load());
}

TEST(McpProbeStreamableHttp, EventStreamAndSessionEnd) {
    test::McpStubServer stub;
    auto auth = std::make_shared<std::atomic<bool>>(false);
    UnauthorizedAwareClient client(stub_http(auth));
    auto stream = client.open_event_stream(stub.url("/405"), "s1", std::nullopt, std::nullopt,
                                           [](const StreamEvent&) { return true; });
    ASSERT_FALSE(stream);
    // The same 405 has two meanings: here the server offers no event stream, which has its own
    // error kind, while for end_session below it counts as success.
    EXPECT_EQ(stream.error().kind, ProbeTransportErrorKind::NoEventStreamSupport);
    // A server that keeps its sessions: success. A 401 to the DELETE is an error but no
    // authorization matter for the check.
    EXPECT_TRUE(client.end_session(stub.url("/405"), "s1", std::nullopt));
    auto refused = client.end_session(stub.url("/401-bare"), "s1", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 401);
    // The same /401-bare path raises the flag when a message is posted to it, so the flag depends
    // on the operation and not on the status alone.
    EXPECT_FALSE(auth->load());
}

TEST(McpProbeSse, PostsStayOnTheSseOrigin) {
    test::McpStubServer stub;
    auto auth = std::make_shared<std::atomic<bool>>(false);
    SameOriginSseClient client(stub.url("/sse"), stub_http(auth));
    auto elsewhere = fmt::format("http://localhost:{}/message", stub.port()); // same server, other origin
    auto refused = client.post_mcp_message(elsewhere, kInitialize, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ProbeTransportErrorKind::Io);
    EXPECT_EQ(refused.error().text, "Cross-origin MCP message endpoint");
    // A count of zero shows that the refusal came before any message was sent. The accepted post
    // below brings it to one, which proves that the stub does count.
    EXPECT_EQ(stub.message_posts(), 0);
    EXPECT_TRUE(client.post_mcp_message(stub.url("/message?s=1"), kInitialize, std::nullopt));
    EXPECT_EQ(stub.message_posts(), 1);
}

} // namespace
} // namespace quvix::services::mcp_connectivity
