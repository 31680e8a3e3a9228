#pragma once
// The loopback bridge: the pages' way into the application. An HTTP/1.1 server bound to
// 127.0.0.1 only that turns `POST /ipc/<command>` into a dispatched command call and
// streams the application's events to each window over `GET /events`.
//
// Any local process can connect, so the server is event-driven: one thread serves every
// connection, a client that is slow to send its headers is dropped after a deadline,
// bodies are capped whatever their framing, event streams are asynchronous writes and
// commands run on the application's task pool. No client can hold a thread.
//
// Who may call: only a page that holds its window's token. Each window label gets its own
// 128-bit random token per launch; the page receives it in the URL fragment (never sent to
// the server) and sends it back in `Authorization: Bearer`. Requests whose Host is not the
// bridge itself (DNS rebinding), whose Origin is another site, or that a browser marks as
// cross-site are refused before the token is even looked at. No CORS headers are sent, so
// no other origin can read a response.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::app {
class Application;
class CommandTable;
} // namespace quvix::app

namespace quvix::shell {

class EventHub;
class EmbeddedAssetSet;

inline constexpr std::uint16_t kDefaultBridgePort = 17890;
inline constexpr std::size_t kMaxBridgeBodyBytes = 64 * 1024 * 1024;
inline constexpr std::array<std::string_view, 2> kWindowLabels = {"main", "tray-panel"};
// Where the windows load their pages from in a development build (QUVIX_DEV_SERVER): the
// page's development server, which forwards the bridge's paths to this program. Empty in
// every other build, whose windows show only the pages this program serves.
#ifdef QUVIX_DEV_SERVER_ORIGIN
inline constexpr std::string_view kDevelopmentPageOrigin = QUVIX_DEV_SERVER_ORIGIN;
#else
inline constexpr std::string_view kDevelopmentPageOrigin = {};
#endif

struct BridgeOptions {
    std::uint16_t port = kDefaultBridgePort; // 0: any free port
    bool fall_back_to_free_port = true;      // when `port` is taken
    std::size_t max_body_bytes = kMaxBridgeBodyBytes;
    std::chrono::milliseconds keep_alive_comment_interval{15000};
    // A connection must deliver a request's complete headers this long after it opened or
    // after its previous answer, or it is closed (this also ends idle kept-alive ones).
    std::chrono::milliseconds header_timeout{5000};
    // What all connections together may hold, most of it before anyone has shown a token: the
    // connections open at once, the bytes read from them and not yet used (partial request
    // heads, mostly), and the call bodies being read or parsed. Past the first two the
    // connection that has been quiet longest while it waits for a request (or lingers after a
    // refusal, or sends a file of the interface that its client leaves unread) is closed
    // first; a body past the last waits, unread, until earlier ones are parsed.
    std::size_t max_connections = 512;
    std::size_t max_held_input_bytes = 16 * 1024 * 1024;
    std::size_t max_held_body_bytes = 4 * kMaxBridgeBodyBytes;
    // The event streams open at once, never more than a quarter of the connections, so that
    // streams held open (a page reloaded many times, or a token holder opening hundreds) never
    // leave the calls without a connection. A new stream past the bound ends the oldest one,
    // whose page, if it is still there, opens it again.
    std::size_t max_event_streams = 128;
    // The interface served at every other address; none: the one built into the program.
    // An empty set serves a placeholder page at `/`.
    const EmbeddedAssetSet* assets = nullptr;
};

// 128 bits from the OpenSSL random generator, as 32 lower-case hexadecimal digits.
Result<std::string> generate_bridge_token();

// The request checks, exposed for tests.
bool is_allowed_host(std::string_view host, std::uint16_t port);
bool is_allowed_origin(std::string_view origin, std::uint16_t port);

class Bridge {
  public:
    // Binds, starts serving and returns once calls are answered.
    static Result<std::unique_ptr<Bridge>> start(app::Application& app, const app::CommandTable& table,
                                                 EventHub& events, BridgeOptions options);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    std::uint16_t port() const;
    // The token of a window label; none for an unknown label. Never log it.
    std::optional<std::string> token_for(std::string_view window_label) const;
    // "http://127.0.0.1:PORT/#token=TOKEN" for a window label.
    std::string page_url(std::string_view window_label) const;
    // The address the program's own window loads: the page's, marked as in a window (a browser
    // tab has no window to set a frame or a theme on); a development build's is the
    // development server's.
    std::string window_url(std::string_view window_label) const;

    // Stops accepting, ends the event streams with their closing chunk and gives calls in
    // flight a moment to be answered; returns within about a second whatever the clients
    // do. Idempotent.
    void stop();

    struct Impl;

  private:
    explicit Bridge(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace quvix::shell
