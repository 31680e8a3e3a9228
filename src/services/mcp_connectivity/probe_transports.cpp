/*
 * Sends the HTTP requests of both MCP transports and turns each answer into a value or a typed
 * ProbeTransportError. A client method builds its request and hands it to exchange, which merges
 * headers, sets the limits and either decodes an event stream into the caller's handler or
 * collects the body. The method then judges status and content type. When an exchange made by a
 * post or a stream GET fails, note_unauthorized may also raise the auth_required flag that the
 * check shares.
 */
#include "services/mcp_connectivity/probe_transports.h"

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/ascii.h"

namespace quvix::services::mcp_connectivity {
namespace {

// A server's single line or message larger than this is not an MCP handshake answer.
constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;
// All one exchange takes: an event stream is decoded as it comes (no message past
// kMaxAnswerBytes), and a stream that goes on past this in one check is no handshake either.
constexpr std::uint64_t kMaxExchangeBytes = 64ull * 1024 * 1024;

// The media type as the server wrote it: the MCP clients these checks stand for read
// "text/event-stream" and "application/json" as exact prefixes, so a check does too.
bool content_type_is(std::string_view content_type, std::string_view media_type) {
    // A suffix such as "; charset=utf-8" still matches, while "Text/Event-Stream" does not, since
    // letter case counts.
    return content_type.starts_with(media_type);
}

// Visible ASCII and tab: what a header value may carry on to the MCP client.
bool is_visible_ascii(std::string_view value) {
    // Bytes of non-ASCII text read as 128 to 255 and are refused, as is 127; an empty value
    // passes.
    for (unsigned char c : value)
        if (c != '\t' && (c < 32 || c > 126)) return false;
    return true;
}

// Headers the transport sets itself; a spec header of the same name would contradict the
// exchange, so the transport's value wins.
bool is_transport_header(std::string_view name) {
    auto lower = core::text::ascii_lower(name);
    return lower == "accept" || lower == "mcp-session-id" || lower == "last-event-id" || lower == "content-type";
}

// When `streamed` is true, `body` stays empty: the events have already gone to the handler.
struct Answer {
    network::HttpResponse head;
    std::string body;
    bool streamed = false;
};

ProbeTransportError client_error(std::string text, std::optional<std::uint16_t> status = std::nullopt) {
    return ProbeTransportError{ProbeTransportErrorKind::Client, status, std::move(text)};
}

// Sends `request` with the server definition's headers. A successful event-stream answer goes to
// `on_event` when one is given; any other body is read (up to the cap).
ProbeResult<Answer> exchange(const ProbeHttp& http, network::HttpRequest request, const EventHandler* on_event) {
    network::HeaderList headers;
    // Only the definition's headers are filtered; those the client method put on the request
    // follow them unchanged.
    for (const auto& header : http.default_headers)
        if (!is_transport_header(header.first)) headers.push_back(header);
    for (auto& header : request.headers) headers.push_back(std::move(header));
    request.headers = std::move(headers);
    request.abort = http.abort;
    // A followed redirect would carry the request and its headers to a URL that same_origin never
    // compared.
    request.redirects = network::RedirectPolicy::Never;
    request.max_body_bytes = kMaxExchangeBytes;

    Answer answer;
    EventStreamDecoder decoder;
    std::vector<StreamEvent> events;
    // Set by on_head and read by on_data, so the head has to be reported before the first chunk.
    bool stream = false;
    network::StreamHandler handler;
    handler.on_head = [&](const network::HttpResponse& head) {
        auto type = head.header("content-type");
        // An error answer is collected as a plain body even if it is typed as an event stream, so
        // its status decides the result and the handler never sees its content.
        stream =
            on_event && head.status >= 200 && head.status < 300 && type && content_type_is(*type, "text/event-stream");
        return true;
    };
    handler.on_data = [&](std::string_view chunk) {
        if (!stream) {
            // Tested before appending, so the body never grows past the cap; false asks the client
            // to stop reading.
            if (answer.body.size() + chunk.size() > kMaxAnswerBytes) return false;
            answer.body.append(chunk);
            return true;
        }
        // The vector is reused between chunks; without this, earlier events would be delivered
        // again.
        events.clear();
        // A break does not discard the events completed before it: they are handed over first, and
        // only then is the failure returned.
        bool intact = decoder.push(chunk, events);
        for (const auto& event : events)
            if (!(*on_event)(event)) return false;
        return intact;
    };
    // The handlers refer to the locals above, so they are valid only while this call runs.
    auto sent = http.client.send_streaming(request, handler);
    if (!sent) return std::unexpected(client_error(sent.error().message));
    answer.head = std::move(*sent);
    answer.streamed = stream;
    return answer;
}

network::HttpRequest make_request(std::string method, const std::string& uri, const std::optional<std::string>& token) {
    network::HttpRequest request;
    request.method = std::move(method);
    request.url = uri;
    if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
    return request;
}

// A 401 shows up in two forms: with a usable challenge it is AuthorizationRequired and carries no
// status, without one it is a Client error with status 401. The flag is only ever raised here, so
// a later success does not clear it.
void note_unauthorized(const ProbeHttp& http, const ProbeTransportError& error) {
    if (error.kind == ProbeTransportErrorKind::AuthorizationRequired ||
        (error.kind == ProbeTransportErrorKind::Client && error.status == 401))
        http.auth_required->store(true);
}

ProbeTransportError status_error(const Answer& answer) {
    return client_error(network::format_status(answer.head.status), answer.head.status);
}

ProbeTransportError unexpected_content_type(const Answer& answer) {
    auto type = answer.head.header("content-type");
    return ProbeTransportError{ProbeTransportErrorKind::UnexpectedContentType, std::nullopt,
                               type ? std::string(*type) : std::string()};
}

// The stream GET shared by both transports; `streamable` adds the 405 reading.
ProbeResult<void> get_event_stream(const ProbeHttp& http, network::HttpRequest request, bool streamable,
                                   const EventHandler& on_event) {
    request.headers.emplace(request.headers.begin(), "Accept", "text/event-stream");
    auto answer = exchange(http, std::move(request), &on_event);
    // The order of the tests matters: 405 has to come before the general error range, or it would
    // end as a plain status error. The streamed test comes last because an error answer is never
    // marked as streamed.
    ProbeResult<void> result;
    if (!answer)
        result = std::unexpected(answer.error());
    else if (streamable && answer->head.status == 405)
        result = std::unexpected(ProbeTransportError{ProbeTransportErrorKind::NoEventStreamSupport, 405, {}});
    else if (answer->head.status >= 400)
        result = std::unexpected(status_error(*answer));
    else if (!answer->streamed)
        result = std::unexpected(unexpected_content_type(*answer));
    if (!result) note_unauthorized(http, result.error());
    return result;
}

struct Authority {
    std::string_view scheme;
    std::optional<std::string_view> authority;
};

Authority split_authority(std::string_view uri) {
    Authority out;
    auto colon = uri.find(':');
    if (colon == std::string_view::npos) return out;
    out.scheme = uri.substr(0, colon);
    auto rest = uri.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return out;
    rest.remove_prefix(2);
    out.authority = rest.substr(0, rest.find_first_of("/?#"));
    return out;
}

} // namespace

// A chunk may end anywhere, even inside a line, because the unfinished line waits in m_pending for
// the next call. An event comes out only at its blank line, so one cut off by the end of the
// stream is never reported.
bool EventStreamDecoder::push(std::string_view bytes, std::vector<StreamEvent>& out) {
    for (char c : bytes) {
        // CR, LF and CR LF each end one line. The LF of a pair may arrive in the next chunk, hence
        // a member flag; taken as a line of its own, it would look like a blank line and end the
        // event too early.
        if (m_skip_lf) {
            m_skip_lf = false;
            if (c == '\n') continue;
        }
        if (c == '\r' || c == '\n') {
            take_line(m_pending, out);
            m_pending.clear();
            m_skip_lf = c == '\r';
            continue;
        }
        // Both buffers are checked, as many short data lines could otherwise grow one event
        // without limit. The joined data can pass the cap by at most about one line, since a line
        // is added whole.
        if (m_pending.size() >= kMaxAnswerBytes || m_data.size() >= kMaxAnswerBytes) return false;
        m_pending += c;
    }
    return true;
}

void EventStreamDecoder::take_line(std::string_view line, std::vector<StreamEvent>& out) {
    if (line.empty()) {
        // An event without any data line is dropped, and its name is forgotten with it.
        if (m_has_data) {
            StreamEvent event;
            if (!m_event.empty()) event.event = m_event;
            event.data = std::move(m_data);
            // Copied and not cleared below: the id stays in force for later events until another
            // id line replaces it.
            event.id = m_id;
            out.push_back(std::move(event));
        }
        m_event.clear();
        m_data.clear();
        m_has_data = false;
        return;
    }
    if (line.front() == ':') return;
    auto colon = line.find(':');
    auto field = line.substr(0, colon);
    // A line without a colon is a field name with an empty value, so a bare "data" adds an empty
    // line.
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    // Only one space is removed: "data:  x" keeps " x".
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field == "event") {
        m_event = value;
    } else if (field == "data") {
        // Lines "a" and "b" give "a\nb". The flag is used instead of testing m_data for emptiness
        // so that an empty first line still counts and gives "\nb".
        if (m_has_data) m_data += '\n';
        m_data += value;
        m_has_data = true;
    } else if (field == "id") {
        m_id = std::string(value);
    }
}

ProbeResult<PostAnswer> UnauthorizedAwareClient::post_mcp_message(const std::string& uri, const Json& message,
                                                                  const std::optional<std::string>& session_id,
                                                                  const std::optional<std::string>& token,
                                                                  const EventHandler& on_event) const {
    auto request = make_request("POST", uri, token);
    request.headers.emplace(request.headers.begin(), "Accept", "text/event-stream, application/json");
    if (session_id) request.headers.emplace_back("Mcp-Session-Id", *session_id);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = to_json_compact(message);

    // The lambda gathers every failure exit into one outcome, so that note_unauthorized sees them
    // all. It moves `request` away and can therefore run only once.
    auto outcome = [&]() -> ProbeResult<PostAnswer> {
        auto answer = exchange(m_http, std::move(request), &on_event);
        if (!answer) return std::unexpected(answer.error());
        auto status = answer->head.status;
        // A 401 without a challenge falls through to the status error below, which keeps the 401
        // for note_unauthorized.
        if (status == 401) {
            if (auto challenge = answer->head.header("www-authenticate")) {
                if (!is_visible_ascii(*challenge))
                    return std::unexpected(ProbeTransportError{ProbeTransportErrorKind::UnexpectedResponse,
                                                               std::nullopt, "invalid www-authenticate header value"});
                return std::unexpected(ProbeTransportError{ProbeTransportErrorKind::AuthorizationRequired, std::nullopt,
                                                           std::string(*challenge)});
            }
        }
        if (status >= 400) return std::unexpected(status_error(*answer));
        // Must precede the content-type test, which an answer without a body would usually fail.
        if (status == 202 || status == 204) return PostAnswer{};
        PostAnswer post;
        // An id with other characters is ignored rather than failing the post, since it would
        // later be sent back as a header value.
        if (auto id = answer->head.header("mcp-session-id"); id && is_visible_ascii(*id))
            post.session_id = std::string(*id);
        // The events are already delivered and the body is empty, so the JSON checks below must
        // not be reached.
        if (answer->streamed) {
            post.kind = PostAnswer::Kind::Stream;
            return post;
        }
        auto type = answer->head.header("content-type");
        if (!type || !content_type_is(*type, "application/json"))
            return std::unexpected(unexpected_content_type(*answer));
        auto parsed = parse_json(answer->body);
        if (!parsed)
            return std::unexpected(
                ProbeTransportError{ProbeTransportErrorKind::UnexpectedResponse, std::nullopt, parsed.error().message});
        post.kind = PostAnswer::Kind::Message;
        post.message = std::move(*parsed);
        return post;
    }();
    if (!outcome) note_unauthorized(m_http, outcome.error());
    return outcome;
}

ProbeResult<void> UnauthorizedAwareClient::open_event_stream(const std::string& uri, const std::string& session_id,
                                                             const std::optional<std::string>& last_event_id,
                                                             const std::optional<std::string>& token,
                                                             const EventHandler& on_event) const {
    auto request = make_request("GET", uri, token);
    request.headers.emplace_back("Mcp-Session-Id", session_id);
    if (last_event_id) request.headers.emplace_back("Last-Event-Id", *last_event_id);
    return get_event_stream(m_http, std::move(request), true, on_event);
}

ProbeResult<void> UnauthorizedAwareClient::end_session(const std::string& uri, const std::string& session_id,
                                                       const std::optional<std::string>& token) const {
    auto request = make_request("DELETE", uri, token);
    request.headers.emplace_back("Mcp-Session-Id", session_id);
    auto answer = exchange(m_http, std::move(request), nullptr);
    if (!answer) return std::unexpected(answer.error());
    // Counts as success: the server merely offers no way to end a session, which says nothing
    // against the connection.
    if (answer->head.status == 405) {
        core::log::log_target("quvix_lib::services::mcp_connectivity")
            ->debug("this server doesn't support deleting session");
        return {};
    }
    if (answer->head.status >= 400) return std::unexpected(status_error(*answer));
    return {};
}

ProbeResult<void> SameOriginSseClient::post_mcp_message(const std::string& uri, const Json& message,
                                                        const std::optional<std::string>& token) const {
    // The server names this endpoint and may give an absolute URL, so it is compared before a
    // request carrying the token is built. Nothing was sent at this point, so there is no 401 to
    // note.
    if (!same_origin(uri, m_origin))
        return std::unexpected(
            ProbeTransportError{ProbeTransportErrorKind::Io, std::nullopt, "Cross-origin MCP message endpoint"});
    auto request = make_request("POST", uri, token);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = to_json_compact(message);
    // The body and content type of the answer are not examined, because this transport delivers
    // replies on the event stream.
    auto answer = exchange(m_http, std::move(request), nullptr);
    ProbeResult<void> result;
    if (!answer)
        result = std::unexpected(answer.error());
    else if (answer->head.status >= 400)
        result = std::unexpected(status_error(*answer));
    if (!result) note_unauthorized(m_http, result.error());
    return result;
}

ProbeResult<void> SameOriginSseClient::open_event_stream(const std::string& uri,
                                                         const std::optional<std::string>& last_event_id,
                                                         const std::optional<std::string>& token,
                                                         const EventHandler& on_event) const {
    auto request = make_request("GET", uri, token);
    if (last_event_id) request.headers.emplace_back("Last-Event-Id", *last_event_id);
    return get_event_stream(m_http, std::move(request), false, on_event);
}

// Nothing is normalized: "host" and "host:443" differ, and so do schemes written in different
// letter case.
bool same_origin(std::string_view uri, std::string_view origin) {
    auto a = split_authority(uri);
    auto b = split_authority(origin);
    if (a.scheme != b.scheme) return false;
    if (a.authority.has_value() != b.authority.has_value()) return false;
    return !a.authority || core::text::ascii_lower(*a.authority) == core::text::ascii_lower(*b.authority);
}

std::string sse_message_endpoint(std::string_view sse_url, std::string_view event_data) {
    if (event_data.starts_with("http://") || event_data.starts_with("https://")) return std::string(event_data);
    auto parts = split_authority(sse_url);
    std::string base = parts.authority ? fmt::format("{}://{}", parts.scheme, *parts.authority) : std::string();
    // The rebuilt base is as long as the start of the URL it came from, so its size marks where
    // the path begins.
    std::string_view rest = sse_url.substr(std::min(sse_url.size(), base.size()));
    std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    if (event_data.starts_with("?")) return base + std::string(path) + std::string(event_data);
    std::string out = base;
    if (!event_data.starts_with("/")) out += '/';
    out += event_data;
    return out;
}

} // namespace quvix::services::mcp_connectivity
