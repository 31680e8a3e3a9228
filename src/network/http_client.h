#pragma once
// The HTTP client every outgoing request of the application goes through, on libcurl.
// A HttpClient is a cheap handle: copies share one configuration and one pool of reusable
// transfer handles (and with them their open connections, DNS cache and TLS sessions). A
// copy stays valid with the settings it was built with after the process-wide client has
// been replaced (see shared_client.h).
//
// Every client:
//  - verifies TLS against the system certificate store (SSL_CERT_FILE / SSL_CERT_DIR,
//    when set, name another store, as OpenSSL documents them);
//  - decides the proxy per request: targets on the local machine always go direct; other
//    targets use the request's own proxy choice, or the client's explicit proxy, or the
//    system proxy (system_proxy.h), or none. The environment's no_proxy list is never
//    applied behind the client's back;
//  - speaks only http and https, also when following redirects;
//  - never installs signal handlers (CURLOPT_NOSIGNAL), so it is safe on worker threads.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace quvix::network {

enum class ProxyMode : std::uint8_t {
    System,   // follow the system proxy configuration
    Explicit, // every non-local request through `proxy_url`
    Direct,   // no proxy at all, system discovery off
};

enum class RedirectPolicy : std::uint8_t { Follow, Never };

// The standard client settings are the defaults.
struct ClientOptions {
    ProxyMode proxy_mode = ProxyMode::System;
    std::string proxy_url; // ProxyMode::Explicit only
    RedirectPolicy redirects = RedirectPolicy::Follow;
    long max_redirects = 10;
    std::chrono::milliseconds total_timeout{600'000}; // connection, request and whole body
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::seconds tcp_keepalive{60};
    std::size_t max_idle_handles = 10; // idle pooled transfer handles (each keeps its connections)
    std::chrono::seconds idle_connection_lifetime{90};
    // "host:port:address" entries that pin a name to an address, as CURLOPT_RESOLVE reads
    // them. Lets tests send a request for a public-looking name to a loopback server.
    std::vector<std::string> resolve_overrides;
    // "host:port:connect-host:connect-port" entries, as CURLOPT_CONNECT_TO reads them: the
    // request keeps its name (certificate check, Host header) but connects elsewhere. Lets
    // tests reach a name on port 443 through a loopback server on another port.
    std::vector<std::string> connect_to_overrides;
    // Only https is spoken: a request or redirect to any other scheme fails before it connects.
    // For addresses that come from outside, where a plain connection must never be opened.
    bool https_only = false;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

enum class BodyMode : std::uint8_t {
    Read,        // read the whole body
    HeadersOnly, // the request ends when the final response's headers have arrived
};

// Whether a request may ride on a pooled connection. libcurl sends a request again on its own
// when a reused connection turns out to have died; a request that must reach the server at
// most once asks for a connection of its own, opened for it and closed after it.
enum class ConnectionReuse : std::uint8_t { Allowed, FreshOnly };

// What a request takes of an answer when its caller names no limit: enough for any status
// page or short reply, and nothing a server could grow the process with. A caller that reads a
// larger body names its own limit.
inline constexpr std::uint64_t kDefaultMaxBodyBytes = 256 * 1024;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HeaderList headers; // sent in this order; a later header of the same name is sent too
    std::optional<std::string> body;
    // Whole-request limit replacing the client's total timeout; zero means none.
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::chrono::milliseconds> connect_timeout;
    // Streams: the request fails as timed out when no byte arrives for this long.
    std::optional<std::chrono::milliseconds> idle_timeout;
    // The whole request fails as timed out once this long has passed since it began, however
    // steadily bytes arrive: a body that dribbles in never holds its caller past it. Measured
    // on `idle_clock`, beside the total `timeout`.
    std::optional<std::chrono::milliseconds> deadline;
    // The request fails as timed out once fewer than `bytes_per_second` have arrived on
    // average for `window` (the library's own low-speed check, on the steady clock): a body
    // that trickles in ends within the window, not at the deadline.
    struct LowSpeed {
        long bytes_per_second = 0;
        std::chrono::seconds window{0};
    };
    std::optional<LowSpeed> low_speed;
    // The clock the idle time-out and the deadline are measured on; empty: the steady clock. A
    // test drives a stall through it instead of waiting the time out.
    std::function<std::chrono::steady_clock::time_point()> idle_clock;
    // Replaces the client's proxy choice for this request: every request through this proxy
    // URL, or "" for none at all (no system proxy either). Targets on the local machine still
    // go direct, and so does a request with a connect-to entry.
    std::optional<std::string> proxy;
    // "host:port:127.0.0.1:port" entries added to the client's connect-to list for this
    // request only (a test's stub standing in for a public name); entries whose target is
    // not 127.0.0.1 are ignored, and a request with an entry goes without a proxy.
    std::vector<std::string> connect_to;
    BodyMode body_mode = BodyMode::Read;
    // Cap on the body as delivered (after decompression), for streamed bodies too: an endless
    // answer or a decompression bomb stops here with BodyTooLarge.
    std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
    // Replaces the client's redirect policy for this request.
    std::optional<RedirectPolicy> redirects;
    // The request ends early with an Other error ("aborted") once this turns true; it is
    // looked at about once a second while nothing arrives and on every chunk that does. Every
    // request also ends so once stop_all_transfers() has been called.
    std::shared_ptr<const std::atomic<bool>> abort;
    // Undo gzip/deflate/br/zstd transparently; off when the request sets Accept-Encoding
    // itself, so that the caller gets the bytes it asked for.
    bool decompress = true;
    ConnectionReuse reuse = ConnectionReuse::Allowed;
};

struct HttpResponse {
    std::uint16_t status = 0;
    HeaderList headers; // of the final response; Content-Encoding removed when decoded here
    std::string body;
    std::chrono::microseconds elapsed{}; // from the start of the request to the final headers

    // First value of a header (names compared ignoring ASCII case).
    std::optional<std::string_view> header(std::string_view name) const;
};

enum class TransportErrorKind : std::uint8_t {
    InvalidUrl,   // the request could not be built (bad URL, unsupported scheme)
    Connect,      // connecting to the target or the proxy failed (DNS, refused, proxy refusal)
    Timeout,      // the total, connect or idle time-out ran out
    Tls,          // handshake or certificate failure
    BodyTooLarge, // the body passed max_body_bytes
    Decode,       // the body's content coding could not be undone
    Other,
};

// Where an idle time-out struck: before the final response head had arrived, or while the
// body was being read.
enum class IdlePhase : std::uint8_t { None, Head, Body };

struct TransportError {
    TransportErrorKind kind = TransportErrorKind::Other;
    std::string message;
    IdlePhase idle = IdlePhase::None; // set for an idle time-out (kind Timeout)
    bool past_deadline = false;       // the request's deadline ran out (kind Timeout)
    // The final response head's status when the head had arrived before the failure (the
    // body was being read): a caller may tell a reply it could not read from no reply.
    std::optional<std::uint16_t> head_status = std::nullopt;

    bool is_timeout() const { return kind == TransportErrorKind::Timeout; }
    bool is_connect() const { return kind == TransportErrorKind::Connect; }
};

template <class T> using HttpResult = std::expected<T, TransportError>;

// What a streaming request hands its caller: the response head once, then body chunks.
// Returning false from either ends the request early (not an error).
struct StreamHandler {
    std::function<bool(const HttpResponse& head)> on_head;
    std::function<bool(std::string_view chunk)> on_data;
};

class HttpClient {
  public:
    // Fails only when libcurl cannot set up its shared state (a message error).
    static Result<HttpClient> build(ClientOptions options);
    // The standard settings with the system proxy; never fails (last-resort client).
    static HttpClient library_default();

    HttpResult<HttpResponse> send(const HttpRequest& request) const;
    // The body goes to `handler.on_data` instead of the response.
    HttpResult<HttpResponse> send_streaming(const HttpRequest& request, const StreamHandler& handler) const;

    const ClientOptions& options() const;
    // Copies of one client share their pool and configuration.
    bool shares_pool_with(const HttpClient& other) const { return m_impl == other.m_impl; }
    // The proxy a request to `url` would use ("" for a direct connection).
    std::string proxy_for_url(std::string_view url) const;

    struct Impl;

  private:
    explicit HttpClient(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
    friend class HttpBatch;
    // Shared by every copy of this client and by the batches running its requests.
    std::shared_ptr<Impl> m_impl;
};

// Runs many requests at once on the calling thread (libcurl's multi interface), each on
// its own client; completion callbacks may add further requests to the same batch.
class HttpBatch {
  public:
    using Done = std::function<void(HttpResult<HttpResponse>)>;

    HttpBatch();
    ~HttpBatch();
    HttpBatch(const HttpBatch&) = delete;
    HttpBatch& operator=(const HttpBatch&) = delete;

    void add(const HttpClient& client, HttpRequest request, Done done);
    // Returns when every request, including those added on the way, has completed.
    void run();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The program is stopping: every request under way ends within about a second (an Other error,
// "cancelled: the program is stopping"), and every later one fails so at once. For the rest of
// the process: a worker inside a transfer never holds the exit up.
void stop_all_transfers();
bool transfers_stopped();

namespace detail {
// What stop_all_transfers() sets; tests clear it again (shared_client_testing.h).
std::atomic<bool>& transfers_stopped_flag();
} // namespace detail

// Whether a TCP connection to 127.0.0.1:`port` is accepted within `timeout`; the connection
// is closed at once and nothing is sent.
bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout);

// Standard reason phrase of a status code; empty when the code has none.
std::string_view status_reason_phrase(std::uint16_t status);
// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string format_status(std::uint16_t status);

// Header names and values as an HTTP library accepts them. The error text is the parser's.
std::optional<std::string> check_header_name(std::string_view name);
std::optional<std::string> check_header_value(std::string_view value);

} // namespace quvix::network
