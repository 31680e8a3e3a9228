#pragma once
// The HTTP side of a connectivity check: the requests of MCP's streamable-HTTP and
// HTTP+SSE transports, sent through clients that note when a server refused for lack of
// authorization and that keep an SSE server's message posts on the SSE URL's origin.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "network/http_client.h"

namespace quvix::services::mcp_connectivity {

// One server-sent event.
struct StreamEvent {
    std::string event = "message";
    std::string data;
    std::optional<std::string> id;
};

// Splits an event-stream body into events as its bytes arrive. A line longer than the
// cap ends the stream as broken instead of growing without bound.
class EventStreamDecoder {
  public:
    // False once the stream is broken.
    bool push(std::string_view bytes, std::vector<StreamEvent>& out);

  private:
    void take_line(std::string_view line, std::vector<StreamEvent>& out);

    std::string m_pending;
    std::string m_event;
    std::string m_data;
    bool m_has_data = false;
    std::optional<std::string> m_id;
    bool m_skip_lf = false;
};

enum class ProbeTransportErrorKind : std::uint8_t {
    Client,                // no response, time-out, or an error status (then `status` is set)
    AuthorizationRequired, // a 401 with a usable WWW-Authenticate value (in `text`)
    UnexpectedResponse,
    UnexpectedContentType, // `text`: the Content-Type, when there was one
    NoEventStreamSupport,  // the event-stream GET was answered 405
    Io,
};

struct ProbeTransportError {
    ProbeTransportErrorKind kind = ProbeTransportErrorKind::Client;
    std::optional<std::uint16_t> status;
    std::string text;
};

template <class T> using ProbeResult = std::expected<T, ProbeTransportError>;

// Gets each event of a streamed answer; false stops reading it.
using EventHandler = std::function<bool(const StreamEvent&)>;

// What a message post to a streamable-HTTP server gave.
struct PostAnswer {
    enum class Kind : std::uint8_t { Accepted, Message, Stream };
    Kind kind = Kind::Accepted;
    std::optional<Json> message;           // Kind::Message
    std::optional<std::string> session_id; // as the answer announced it
};

// What both clients share: the probe's HTTP client, the server definition's headers sent with every
// request, the check's flag and its abort signal.
struct ProbeHttp {
    network::HttpClient client;
    network::HeaderList default_headers;
    std::shared_ptr<std::atomic<bool>> auth_required;
    std::shared_ptr<const std::atomic<bool>> abort;
};

// The streamable-HTTP transport's requests.
class UnauthorizedAwareClient {
  public:
    explicit UnauthorizedAwareClient(ProbeHttp http) : m_http(std::move(http)) {}

    // A streamed answer is handed to `on_event` before this returns.
    ProbeResult<PostAnswer> post_mcp_message(const std::string& uri, const Json& message,
                                             const std::optional<std::string>& session_id,
                                             const std::optional<std::string>& token,
                                             const EventHandler& on_event) const;
    ProbeResult<void> open_event_stream(const std::string& uri, const std::string& session_id,
                                        const std::optional<std::string>& last_event_id,
                                        const std::optional<std::string>& token, const EventHandler& on_event) const;
    ProbeResult<void> end_session(const std::string& uri, const std::string& session_id,
                                  const std::optional<std::string>& token) const;

  private:
    ProbeHttp m_http;
};

// The HTTP+SSE transport's requests; posts go only to the SSE URL's own origin.
class SameOriginSseClient {
  public:
    SameOriginSseClient(std::string origin, ProbeHttp http) : m_origin(std::move(origin)), m_http(std::move(http)) {}

    ProbeResult<void> post_mcp_message(const std::string& uri, const Json& message,
                                       const std::optional<std::string>& token) const;
    ProbeResult<void> open_event_stream(const std::string& uri, const std::optional<std::string>& last_event_id,
                                        const std::optional<std::string>& token, const EventHandler& on_event) const;

  private:
    std::string m_origin;
    ProbeHttp m_http;
};

// Same scheme, and the same authority as written (user info, host and port; ASCII letter
// case ignored). A part absent from both is equal.
bool same_origin(std::string_view uri, std::string_view origin);

// The message endpoint an SSE server's "endpoint" event names: an absolute http(s) URL as
// is, "?query" on the SSE URL's path, anything else as the path (with a leading "/").
std::string sse_message_endpoint(std::string_view sse_url, std::string_view event_data);

} // namespace quvix::services::mcp_connectivity
