// One connection of the bridge: its requests read one after the other within their deadlines
// and answered (a command call, the event stream, a download, a file of the interface), and the
// server's accepting of connections and telling them to stop.
#include "shell/bridge.h"

// GCC 12 reports Asio's coroutine frames, which Asio allocates and frees with its own
// operator new and delete pair, as a mismatched allocation; the pairing is Asio's and sound.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <array>
#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/application.h"
#include "app/dispatch.h"
#include "app/downloads.h"
#include "core/text/ascii.h"
#include "format/parse_budget.h"
#include "shell/bridge_internal.h"
#include "shell/capabilities.h"
#include "shell/command_body_limits.h"
#include "shell/event_hub.h"
#include "shell/web_assets.h"

namespace quvix::shell {

using namespace bridge_detail;

namespace {

constexpr std::string_view kPlaceholderPage =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>QuvixHub</title></head>"
    "<body><h1>QuvixHub</h1><p>QuvixHub is running. Its web interface is not part of this build yet.</p>"
    "</body></html>\n";

// The placeholder page runs no script and loads nothing.
constexpr std::string_view kPlaceholderCsp =
    "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

// A body or an answer that stops moving for this long ends its connection.
constexpr std::chrono::seconds kTransferTimeout{30};
// After a refusal the rest of what the client sends is read and dropped for a while, so
// that closing with unread bytes (a reset) does not destroy the answer before it is read.
constexpr std::chrono::seconds kRefusalLinger{2};
constexpr std::chrono::seconds kOversizeLinger{10};
// Frames queued for one stream go out together, up to this much per write.
constexpr std::size_t kMaxStreamWriteBytes = 256 * 1024;
// The most one read takes from a socket.
constexpr std::size_t kReadChunkBytes = 64 * 1024;
// A refused call's body this small is read and dropped, so that its connection stays open.
constexpr std::size_t kDroppedBodyBytes = 64 * 1024;

// A body's room among the bodies the bridge holds, given back (on the server's thread) once
// its call has been answered, or when the call goes without an answer.
class BodyHold {
  public:
    BodyHold(std::weak_ptr<BridgeServer> server, std::size_t bytes) : m_server(std::move(server)), m_bytes(bytes) {}
    BodyHold(const BodyHold&) = delete;
    BodyHold& operator=(const BodyHold&) = delete;
    ~BodyHold() { release(); }
    void release() {
        const std::size_t bytes = m_bytes.exchange(0);
        if (bytes == 0) return;
        if (auto s = m_server.lock()) asio::post(s->io, [s, bytes] { s->give_back_body_bytes(bytes); });
    }

  private:
    std::weak_ptr<BridgeServer> m_server;
    std::atomic<std::size_t> m_bytes;
};

} // namespace

namespace bridge_detail {

// One client connection: reads requests one after the other and answers each.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(BridgeServer& server, tcp::socket socket)
        : m_server(server), m_socket(std::move(socket)), m_deadline(server.io), m_wake(server.io) {
        m_server.connections.insert(this);
        asio::error_code ignored;
        m_socket.non_blocking(true, ignored);
    }

    ~Connection() {
        // A producer waiting for room must not wait for a connection that is gone.
        if (m_pipe) m_pipe->abandon();
        end_stream();
        m_server.held_input_bytes -= m_counted;
        m_server.connections.erase(this);
    }

    // Whether the server may close this connection to make room: it waits for a request
    // (none is being served), lingers after a refusal or sends a file of the interface (which
    // anyone may ask for and leave unread), and was not dropped already. Calls, streams and
    // downloads, which only a token opens, are never closed for room.
    bool idle() const {
        return !m_dropped && (m_phase == Phase::Reading || m_phase == Phase::Lingering ||
                              (m_phase == Phase::Writing && m_sending_asset));
    }
    bool lingering() const { return m_phase == Phase::Lingering; }
    // An event stream that has not been told to end yet, and since when it streams.
    bool streaming() const { return m_phase == Phase::Streaming && m_stream && !m_stream_ending; }
    Clock::time_point stream_started() const { return m_stream_started; }
    // Ended to make room for a newer stream: it sends its closing chunk and goes.
    void end_stream_for_room() {
        m_stream_ending = true;
        if (m_stream) m_stream->close();
        wake();
    }
    Clock::time_point last_input() const { return m_last_input; }
    bool dropped() const { return m_dropped; }

    // Closed to make room: what it holds is let go now, not when its wait ends.
    void drop() {
        m_dropped = true;
        close();
        std::string().swap(m_in);
        recount();
    }

    asio::awaitable<void> serve(std::shared_ptr<Connection> self) {
        (void)self; // keeps the connection alive while it is served
        try {
            while (!m_closing && !m_dropped) {
                m_phase = Phase::Reading;
                m_last_input = Clock::now();
                arm(m_server.options.header_timeout);
                auto head = co_await read_head();
                if (!head) {
                    if (head.error().status != 0) {
                        m_refusal = head.error();
                        co_await refuse(kRefusalLinger);
                    }
                    break;
                }
                auto req = parse_head(*head);
                if (!req) {
                    m_refusal = req.error();
                    co_await refuse(kRefusalLinger);
                    break;
                }
                if (!co_await handle(*req)) break;
            }
        } catch (const std::exception& e) {
            m_server.log->error("bridge connection failed: {}", e.what());
        }
        close();
    }

    // Stop requested: connections that wait for a request go at once; a call in flight is
    // answered and a stream ends with its closing chunk, then they go too.
    void begin_shutdown() {
        m_closing = true;
        switch (m_phase) {
        case Phase::Reading:
        case Phase::Lingering:
        case Phase::Body:
            close();
            break;
        case Phase::Streaming:
            if (m_stream) m_stream->close();
            wake();
            break;
        case Phase::Downloading:
            wake();
            break;
        case Phase::Calling:
            // A body waiting for room has no call to answer yet: it goes now.
            if (m_waiting_for_room) wake();
            break;
        case Phase::Writing:
            break;
        }
    }

    void force_close() {
        m_closing = true;
        m_forced = true;
        close();
        m_wake.cancel();
    }

    // An answer's text: its own, or shared with the answers of other calls at once and
    // written piece by piece as it is sent.
    void deliver(int status, std::string text, app::CommandResponder::SharedText shared) {
        m_answer = CallAnswer{status, std::move(text), std::move(shared)};
        m_wake.cancel();
    }

    void wake() {
        m_signalled = true;
        m_wake.cancel();
    }

  private:
    // Reading: waiting for a request's head; Body: reading an accepted call's body.
    enum class Phase : std::uint8_t { Reading, Lingering, Body, Calling, Writing, Streaming, Downloading };

    template <class T> using Task = asio::awaitable<T>;

    // The socket is closed when the deadline passes; whatever waits on it then fails.
    void arm(std::chrono::milliseconds timeout) {
        m_deadline.expires_after(timeout);
        m_deadline.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
            if (ec) return;
            auto self = weak.lock();
            if (self && self->m_deadline.expiry() <= Clock::now()) self->close();
        });
    }
    void disarm() { m_deadline.cancel(); }
    // An answer's head; kept alive, it says the header deadline as the idle limit.
    std::string answer_head(int status, std::string_view content_type, std::size_t length, bool close,
                            std::string_view extra = {}) const {
        return response_head(status, content_type, length, close, m_server.options.header_timeout, extra);
    }

    void close() {
        asio::error_code ignored;
        m_socket.close(ignored);
        m_deadline.cancel();
    }

    // The server's count of the input all connections hold follows this one's.
    void recount() {
        const std::size_t now = m_in.capacity();
        m_server.held_input_bytes += now;
        m_server.held_input_bytes -= m_counted;
        m_counted = now;
    }

    // Appends what has arrived to `into`, at most `most` bytes. The wait itself holds no
    // buffer: a connection that sends nothing costs its socket and a small frame.
    Task<bool> fill(std::string& into, std::size_t most = kReadChunkBytes) {
        most = std::clamp<std::size_t>(most, 1, kReadChunkBytes);
        for (;;) {
            asio::error_code ec;
            co_await m_socket.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
            if (ec || m_dropped) co_return false;
            const std::size_t ready = m_socket.available(ec);
            if (ec) co_return false;
            const std::size_t want = std::clamp<std::size_t>(ready, 1, most);
            const std::size_t old = into.size();
            // Grown by what arrives, not doubled: a partial head's room is what it sent.
            if (old + want > into.capacity())
                into.reserve(std::max(old + want, std::min(2 * into.capacity(), old + kReadChunkBytes)));
            into.resize(old + want);
            const std::size_t n = m_socket.read_some(asio::buffer(into.data() + old, want), ec);
            into.resize(old + n);
            if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
            if (ec || n == 0) co_return false;
            m_last_input = Clock::now();
            co_return true;
        }
    }

    Task<std::expected<std::string, Refusal>> read_head() {
        std::size_t scanned = 0;
        for (;;) {
            // Empty lines before a request are tolerated, as the protocol asks.
            while (m_in.starts_with("\r\n")) m_in.erase(0, 2);
            auto end = m_in.find("\r\n\r\n", scanned > 3 ? scanned - 3 : 0);
            // The limit holds for the head however its bytes arrived, its blank line included.
            if ((end != std::string::npos && end + 4 > kMaxHeadBytes) ||
                (end == std::string::npos && m_in.size() >= kMaxHeadBytes))
                co_return std::unexpected(Refusal{431, {}});
            if (end != std::string::npos) {
                std::string head = m_in.substr(0, end + 2);
                m_in.erase(0, end + 4);
                if (m_in.capacity() > 4096 && m_in.size() < m_in.capacity() / 4) m_in.shrink_to_fit();
                recount();
                co_return head;
            }
            scanned = m_in.size();
            // Never more than the limit's worth: past it the head is refused whatever follows.
            if (!co_await fill(m_in, kMaxHeadBytes - m_in.size())) co_return std::unexpected(Refusal{0, {}});
            recount();
            if (m_server.held_input_bytes > m_server.options.max_held_input_bytes) m_server.shed_input();
        }
    }

    // One line of a chunked body, without its CRLF; none when the client went away or the
    // line is too long.
    Task<std::optional<std::string>> read_line(BodyStatus& status) {
        for (;;) {
            auto end = m_in.find("\r\n");
            if (end != std::string::npos) {
                if (end > kMaxChunkLineBytes) break;
                std::string line = m_in.substr(0, end);
                m_in.erase(0, end + 2);
                co_return line;
            }
            if (m_in.size() > kMaxChunkLineBytes) break;
            arm(kTransferTimeout);
            const bool more = co_await fill(m_in, kMaxChunkLineBytes + 2);
            recount();
            if (!more) {
                status = BodyStatus::Closed;
                co_return std::nullopt;
            }
        }
        status = BodyStatus::Malformed;
        co_return std::nullopt;
    }

    // Appends `n` bytes of the request to `body`.
    Task<bool> read_exact(std::uint64_t n, std::string& body) {
        std::uint64_t from_buffer = std::min<std::uint64_t>(n, m_in.size());
        body.append(m_in, 0, from_buffer);
        m_in.erase(0, from_buffer);
        const std::size_t target = body.size() + (n - from_buffer);
        if (body.capacity() < target) body.reserve(target);
        while (body.size() < target) {
            arm(kTransferTimeout);
            if (!co_await fill(body, target - body.size())) co_return false;
        }
        // Bytes past the body belong to the next request.
        if (body.size() > target) {
            m_in.insert(0, body, target, std::string::npos);
            body.resize(target);
        }
        co_return true;
    }

    Task<BodyStatus> read_body(const Framing& framing, std::string& body, std::uint64_t limit) {
        if (framing.kind == Framing::Kind::None) co_return BodyStatus::Ok;
        if (framing.kind == Framing::Kind::Length) {
            if (framing.length > limit) co_return BodyStatus::TooLarge;
            body.reserve(framing.length);
            co_return co_await read_exact(framing.length, body) ? BodyStatus::Ok : BodyStatus::Closed;
        }
        BodyStatus status = BodyStatus::Ok;
        for (;;) {
            auto line = co_await read_line(status);
            if (!line) co_return status;
            std::string_view size_text = *line;
            if (auto semi = size_text.find(';'); semi != std::string_view::npos) size_text = size_text.substr(0, semi);
            size_text = trim(size_text);
            if (size_text.empty() || !std::all_of(size_text.begin(), size_text.end(),
                                                  [](char c) { return core::text::hex_digit_value(c) >= 0; }))
                co_return BodyStatus::Malformed;
            size_text.remove_prefix(std::min(size_text.find_first_not_of('0'), size_text.size()));
            // Checked before a byte of the chunk is read, so an oversized body is never held.
            if (size_text.size() > 15) co_return BodyStatus::TooLarge;
            std::uint64_t size = 0;
            for (char c : size_text) size = size * 16 + static_cast<std::uint64_t>(core::text::hex_digit_value(c));
            if (size > limit - body.size()) co_return BodyStatus::TooLarge;
            if (size == 0) break;
            if (!co_await read_exact(size, body)) co_return BodyStatus::Closed;
            auto end = co_await read_line(status);
            if (!end) co_return status;
            if (!end->empty()) co_return BodyStatus::Malformed;
        }
        // Trailer fields carry nothing this server uses; they are read and dropped.
        for (std::size_t i = 0;; ++i) {
            auto line = co_await read_line(status);
            if (!line) co_return status;
            if (line->empty()) co_return BodyStatus::Ok;
            if (i == kMaxTrailerFields) co_return BodyStatus::Malformed;
        }
    }

    // Sends m_head, then `body`. (Coroutine arguments here are never temporaries: g++ 12
    // destroys some of those twice.)
    Task<bool> write(std::string_view body = {}) {
        auto previous = m_phase;
        if (m_phase != Phase::Streaming) m_phase = Phase::Writing;
        arm(kTransferTimeout);
        std::array<asio::const_buffer, 2> buffers{asio::buffer(m_head), asio::buffer(body.data(), body.size())};
        asio::error_code ec;
        co_await asio::async_write(m_socket, buffers, asio::redirect_error(asio::use_awaitable, ec));
        disarm();
        m_phase = previous;
        co_return !ec;
    }

    // The head, then a shared answer's pieces, each written only when the one before is sent:
    // the connection holds one piece, never the whole text (a list of a hundred thousand
    // sessions is a hundred megabytes of it, and four calls at once would hold it four times).
    Task<bool> write_shared(const app::CommandResponder::AnswerText& text) {
        std::string piece;
        for (std::size_t i = 0; i < text.piece_count(); ++i) {
            text.write_piece(i, piece);
            if (!co_await write(piece)) co_return false;
            m_head.clear();
        }
        if (!m_head.empty()) co_return co_await write(piece);
        co_return true;
    }

    // Answers and ends the connection. The client may still be sending (a body that was
    // refused before it was read): that is read and dropped for a while so the client
    // gets to read the answer.
    Task<void> refuse(std::chrono::seconds linger) {
        // Nothing of what was read is used any more.
        std::string().swap(m_in);
        recount();
        const Refusal& refusal = m_refusal;
        std::string_view type = refusal.text.empty() ? std::string_view() : "application/json";
        m_head = answer_head(refusal.status, type, refusal.text.size(), true);
        if (!co_await write(refusal.text)) co_return;
        asio::error_code ec;
        m_socket.shutdown(tcp::socket::shutdown_send, ec);
        if (ec || m_closing || m_dropped) co_return;
        // A lingering connection is the first to go when room is needed.
        m_phase = Phase::Lingering;
        arm(linger);
        std::string sink;
        while (co_await fill(sink, 16 * 1024)) sink.clear();
    }

    // Serves one request; false when the connection ends after it.
    Task<bool> handle(const Request& req) {
        static constexpr std::array<std::string_view, 7> kSingleFields = {
            "host", "origin", "sec-fetch-site", "authorization", "content-type", "content-length", "transfer-encoding"};
        for (std::string_view name : kSingleFields) {
            // Two values of a field that a check reads would let the check see one and
            // the rest of the chain the other.
            if (req.count(name) > 1) {
                m_refusal = {400, to_json_compact(Json(fmt::format("duplicate header: {}", name)))};
                co_await refuse(kRefusalLinger);
                co_return false;
            }
        }
        auto framing = parse_framing(req);
        if (!framing) {
            m_refusal = framing.error();
            co_await refuse(kRefusalLinger);
            co_return false;
        }
        const auto port = m_server.port;
        const std::string* host = req.field("host");
        const std::string* origin = req.field("origin");
        if (!host || !is_allowed_host(*host, port) || (origin && !is_allowed_origin(*origin, port)) ||
            core::text::ascii_lower(req.value("sec-fetch-site")) == "cross-site") {
            m_refusal = {403, {}};
            co_await refuse(kRefusalLinger);
            co_return false;
        }
        const bool is_call = req.path.starts_with("/ipc/");
        const bool is_events = req.path == "/events";
        std::optional<std::string> label;
        if (is_call || is_events) {
            label = m_server.authorize(req);
            if (!label) {
                m_refusal = {401, {}};
                co_await refuse(kRefusalLinger);
                co_return false;
            }
        }
        // Only a call has a body; for anything else the connection is not worth saving.
        if (!(is_call && req.method == "POST") && framing->kind != Framing::Kind::None) {
            m_refusal = {is_call || is_events || req.path == "/" ? 400 : 404, {}};
            co_await refuse(kRefusalLinger);
            co_return false;
        }
        const bool close_after = req.wants_close() || m_closing;
        if (is_call && req.method == "POST") co_return co_await handle_call(req, *framing, *label, close_after);
        if (is_events && req.method == "GET") {
            co_await handle_events(*label);
            co_return false;
        }
        if (req.method == "GET" && req.path.starts_with("/download/"))
            co_return co_await handle_download(req.path.substr(10), close_after);
        if (!is_call && !is_events && (req.method == "GET" || req.method == "HEAD") && !m_server.assets.empty()) {
            co_return co_await serve_asset(req, close_after);
        }
        if (req.path == "/" && (req.method == "GET" || req.method == "HEAD")) {
            static const std::string extra =
                fmt::format("Content-Security-Policy: {}\r\nX-Frame-Options: DENY\r\n", kPlaceholderCsp);
            m_head = answer_head(200, "text/html; charset=utf-8", kPlaceholderPage.size(), close_after, extra);
            bool ok = co_await write(req.method == "GET" ? kPlaceholderPage : std::string_view());
            co_return ok && !close_after;
        }
        m_head = answer_head(404, {}, 0, close_after);
        bool ok = co_await write();
        co_return ok && !close_after;
    }

    // A file of the embedded interface. Every address that names no file shows the main
    // page, so the page's own routes survive a reload.
    Task<bool> serve_asset(const Request& req, bool close_after) {
        const EmbeddedAssetSet& assets = m_server.assets;
        // One copy for every answer that sends the file at the same time, however many
        // connections ask for it and leave it unread.
        auto file = assets.open(req.path);
        if (!file) {
            m_head = answer_head(404, {}, 0, close_after);
            bool ok = co_await write();
            co_return ok && !close_after;
        }
        std::string extra;
        if (file->path.ends_with(".html"))
            extra =
                fmt::format("Content-Security-Policy: {}\r\nX-Frame-Options: DENY\r\n",
                            page_content_security_policy(assets.configured_script_hash(), assets.digests(file->path)));
        m_body = std::move(file->bytes);
        m_head = answer_head(200, media_type_for(file->path), m_body->size(), close_after, extra);
        m_sending_asset = true;
        bool ok = co_await write(req.method == "GET" ? std::string_view(*m_body) : std::string_view());
        m_sending_asset = false;
        m_body.reset();
        co_return ok && !close_after;
    }

    // Answers a call whose body is not wanted. A small body is read and dropped, so that the
    // connection stays open; a larger one is left unread and the connection ends.
    Task<bool> answer_unread(int status, std::string text, const Framing& framing, bool close_after) {
        if (framing.kind == Framing::Kind::Length && framing.length <= kDroppedBodyBytes) {
            std::string dropped;
            m_phase = Phase::Body;
            if (!co_await read_exact(framing.length, dropped)) co_return false;
            disarm();
        } else if (framing.kind != Framing::Kind::None) {
            m_refusal = {status, std::move(text)};
            co_await refuse(kRefusalLinger);
            co_return false;
        }
        disarm();
        m_head = answer_head(status, text.empty() ? std::string_view() : "application/json", text.size(), close_after);
        bool ok = co_await write(text);
        co_return ok && !close_after;
    }

    // Waits, without reading, until the bodies the bridge holds leave room for `bytes`.
    Task<bool> wait_for_body_room(std::size_t bytes) {
        while (!m_server.take_body_bytes(bytes)) {
            if (m_forced || m_closing) co_return false;
            disarm();
            m_phase = Phase::Calling;
            m_server.body_waiters.push_back(weak_from_this());
            m_wake.expires_at(Clock::time_point::max());
            asio::error_code ec;
            m_waiting_for_room = true;
            co_await m_wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            m_waiting_for_room = false;
        }
        co_return true;
    }

    Task<bool> handle_call(const Request& req, const Framing& framing, const std::string& label, bool close_after) {
        // The command is known before a byte of its body is read, so a body that no command
        // (or not this one) can take is never held, let alone parsed.
        std::string name = req.path.substr(5);
        if (page_access(name, label) == PageAccess::Refused)
            co_return co_await answer_unread(403, to_json_compact(Json(not_allowed_text(name, label))), framing,
                                             close_after);
        const app::CommandEntry* entry = m_server.table.find(name);
        if (!entry)
            co_return co_await answer_unread(404, to_json_compact(Json(app::command_not_found_text(name))), framing,
                                             close_after);
        bool bytes = false;
        std::string media = core::text::ascii_lower(req.value("content-type"));
        if (auto semi = media.find(';'); semi != std::string::npos) media = std::string(trim(media.substr(0, semi)));
        if (media == "application/octet-stream")
            bytes = true;
        else if (!media.empty() && media != "application/json")
            co_return co_await answer_unread(415, {}, framing, close_after);

        const std::uint64_t limit =
            std::min<std::uint64_t>(m_server.options.max_body_bytes, command_body_limit(*entry));
        if (framing.kind == Framing::Kind::Length && framing.length > limit) {
            m_refusal = {413, {}};
            co_await refuse(kOversizeLinger);
            co_return false;
        }
        // The body's room (what its parse may build included) is taken before it is read.
        std::shared_ptr<BodyHold> hold;
        if (framing.kind != Framing::Kind::None) {
            const std::size_t size = framing.kind == Framing::Kind::Length ? framing.length : limit;
            const std::size_t room = bytes ? size : body_reservation(size);
            if (!co_await wait_for_body_room(room)) co_return false;
            hold = std::make_shared<BodyHold>(m_server.weak_from_this(), room);
        }
        m_phase = Phase::Body;
        arm(kTransferTimeout);
        if (framing.kind != Framing::Kind::None && core::text::ascii_lower(req.value("expect")) == "100-continue") {
            m_head = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!co_await write()) co_return false;
        }
        std::string body;
        switch (co_await read_body(framing, body, limit)) {
        case BodyStatus::Ok:
            break;
        case BodyStatus::Closed:
            co_return false;
        case BodyStatus::TooLarge:
            body = {};
            hold.reset();
            m_refusal = {413, {}};
            co_await refuse(kOversizeLinger);
            co_return false;
        case BodyStatus::Malformed:
            body = {};
            hold.reset();
            m_refusal = {400, to_json_compact(Json("malformed chunked body"))};
            co_await refuse(kRefusalLinger);
            co_return false;
        }
        disarm();

        std::map<std::string, std::string> headers;
        for (const auto& [key, value] : req.fields) {
            // The token and cookies stay here: commands have no use for them.
            if (key == "authorization" || key == "cookie") continue;
            headers.emplace(key, value);
        }

        m_phase = Phase::Calling;
        m_answer.reset();
        start_call(std::move(name), std::move(body), bytes, label, std::move(headers), std::move(hold));
        while (!m_answer && !m_forced) {
            m_wake.expires_at(Clock::time_point::max());
            asio::error_code ec;
            co_await m_wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        if (!m_answer) co_return false;
        CallAnswer answer = std::move(*m_answer);
        m_answer.reset();
        const bool close_now = close_after || m_closing;
        const std::size_t size = answer.shared ? answer.shared->size() : answer.text.size();
        m_head = answer_head(answer.status, answer.shared ? answer.shared->content_type() : "application/json", size,
                             close_now);
        bool ok = false;
        if (answer.shared)
            ok = co_await write_shared(*answer.shared);
        else
            ok = co_await write(answer.text);
        co_return ok && !close_now;
    }

    // The command runs on the application's task pool, its body parsed there too; the
    // answer comes back to this connection on the server's thread.
    void start_call(std::string name, std::string body, bool bytes, std::string label,
                    std::map<std::string, std::string> headers, std::shared_ptr<BodyHold> hold) {
        struct Answer {
            std::weak_ptr<BridgeServer> server;
            std::weak_ptr<Connection> connection;
            std::atomic<bool> sent{false};

            // Moved in, never copied: an answer may be tens of megabytes.
            void send(int status, std::string text) { deliver(status, std::move(text), nullptr); }
            void send_shared(int status, app::CommandResponder::SharedText text) {
                deliver(status, std::string(), std::move(text));
            }
            void deliver(int status, std::string text, app::CommandResponder::SharedText shared) {
                if (sent.exchange(true)) return;
                auto s = server.lock();
                if (!s) return;
                asio::post(s->io,
                           [c = connection, status, text = std::move(text), shared = std::move(shared)]() mutable {
                               if (auto conn = c.lock()) conn->deliver(status, std::move(text), std::move(shared));
                           });
            }
            // A handler that drops its responder without answering still ends the call.
            ~Answer() { send(500, to_json_compact(Json("the command ended without an answer"))); }
        };
        auto answer = std::make_shared<Answer>();
        answer->server = m_server.weak_from_this();
        answer->connection = weak_from_this();

        m_server.app.tasks().post([server = m_server.shared_from_this(), answer, name = std::move(name),
                                   body = std::move(body), bytes, label = std::move(label),
                                   headers = std::move(headers), hold = std::move(hold)]() mutable {
            if (!bytes && !trim(body).empty()) {
                // What the parse would build is judged before it runs.
                const std::size_t values =
                    format::estimated_parse_bytes(body, format::ParsedFormat::Json) - 2 * body.size();
                if (values > kMaxBodyValueBytes) {
                    server->log->warn("call {} refused: its body of {} bytes holds too many values", name, body.size());
                    answer->send(413, to_json_compact(Json(fmt::format(
                                          "the body holds too many values to read: {} bytes, about {} MiB once parsed",
                                          body.size(), values >> 20))));
                    return;
                }
            }
            Payload payload = bytes ? Payload::from_bytes(std::move(body)) : payload_from_json_body(body);
            body = {};
            // The body's room is held until the call is answered: its parsed payload lives
            // that long.
            auto responder = std::make_shared<app::CommandResponder>(
                [answer, hold](bool ok, Json value) {
                    try {
                        answer->send(ok ? 200 : 400, take_json_text(std::move(value)));
                    } catch (const std::exception& e) {
                        answer->send(400, to_json_compact(Json(std::string(e.what()))));
                    }
                    if (hold) hold->release();
                },
                [answer, hold](app::CommandResponder::SharedText text) {
                    answer->send_shared(200, std::move(text));
                    if (hold) hold->release();
                });
            app::CommandInvocation invocation{name, std::move(payload), std::move(label), std::move(headers),
                                              responder};
            try {
                if (!app::dispatch_command(server->table, server->app, std::move(invocation)))
                    answer->send(404, to_json_compact(Json(app::command_not_found_text(name))));
            } catch (const std::exception& e) {
                server->log->error("bridge call failed: {}", e.what());
                answer->send(500, to_json_compact(Json(std::string(e.what()))));
            }
        });
    }

    static std::string chunk(std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

    Task<void> handle_events(const std::string& label) {
        if (!m_closing) m_server.make_room_for_stream();
        auto sub = m_closing ? nullptr : m_server.events.subscribe(label);
        if (!sub) {
            m_head = answer_head(503, {}, 0, true);
            co_await write();
            co_return;
        }
        m_stream = sub;
        m_phase = Phase::Streaming;
        m_stream_started = Clock::now();
        // A page sends nothing on its stream: the socket turning readable means the page went
        // (or broke the protocol), and the stream ends now rather than at its next keep-alive
        // write, which may be many seconds away.
        m_socket.async_wait(tcp::socket::wait_read, [weak = weak_from_this()](const asio::error_code& ec) {
            if (ec) return;
            if (auto self = weak.lock()) {
                self->m_peer_gone = true;
                self->wake();
            }
        });
        sub->set_listener([server = m_server.weak_from_this(), weak = weak_from_this()] {
            auto s = server.lock();
            if (!s) return;
            asio::post(s->io, [weak] {
                if (auto c = weak.lock()) c->wake();
            });
        });
        // The stream opens at once, so the page knows it is connected.
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n"
                           "X-Accel-Buffering: no\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n"
                           "Referrer-Policy: no-referrer\r\n\r\n";
        m_head = head + chunk(": connected\n\n");
        if (!co_await write()) co_return;
        for (;;) {
            std::string batch, frame;
            EventSubscription::Status status = EventSubscription::Status::Idle;
            m_signalled = false;
            while (batch.size() < kMaxStreamWriteBytes &&
                   (status = sub->next(frame, std::chrono::milliseconds(0))) == EventSubscription::Status::Frame)
                batch += frame;
            if (!batch.empty()) {
                m_head = chunk(batch);
                if (!co_await write()) co_return;
                continue;
            }
            if (status == EventSubscription::Status::Closed) {
                // The closing chunk tells the page the stream ended rather than broke.
                m_head = "0\r\n\r\n";
                co_await write();
                co_return;
            }
            if (m_forced || m_peer_gone) co_return;
            m_wake.expires_after(m_server.options.keep_alive_comment_interval);
            asio::error_code ec;
            co_await m_wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (m_forced || m_peer_gone) co_return;
            if (!m_signalled) {
                m_head = chunk(": keep-alive\n\n");
                if (!co_await write()) co_return;
            }
        }
    }

    // A download a command prepared: its ticket is the only credential (a browser's download
    // carries no header of the page), so it is used up here, whatever happens next.
    Task<bool> handle_download(std::string ticket, bool close_after) {
        disarm();
        std::optional<app::PreparedDownload> download;
        const bool plain = ticket.size() == 32 && std::all_of(ticket.begin(), ticket.end(), [](char c) {
                               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                           });
        if (auto* tickets = m_server.app.try_state<app::DownloadTickets>(); plain && tickets)
            download = tickets->take(ticket);
        if (!download) {
            m_head = answer_head(404, {}, 0, close_after);
            bool ok = co_await write();
            co_return ok && !close_after;
        }
        auto pipe = std::make_shared<app::DownloadPipe>([server = m_server.weak_from_this(), weak = weak_from_this()] {
            auto s = server.lock();
            if (!s) return;
            asio::post(s->io, [weak] {
                if (auto c = weak.lock()) c->wake();
            });
        });
        m_pipe = pipe;
        m_phase = Phase::Downloading;
        m_server.app.blocking().post([pipe, run = std::move(download->run)] {
            Result<void> outcome = AppError::message("the download did not run");
            try {
                outcome = run(*pipe);
            } catch (const std::exception& e) {
                outcome = AppError::message(e.what());
            }
            pipe->finish(std::move(outcome));
        });
        const std::string head = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Disposition: {}\r\n"
                                             "Transfer-Encoding: chunked\r\nX-Content-Type-Options: nosniff\r\n"
                                             "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                                             "Connection: close\r\n\r\n",
                                             download->content_type, app::attachment_disposition(download->file_name));
        bool head_sent = false;
        const auto give_up = [&] {
            pipe->abandon();
            m_pipe.reset();
            m_phase = Phase::Reading;
        };
        for (;;) {
            // A stopping bridge ends a download at once, also one whose bytes keep coming.
            if (m_forced || m_closing) {
                give_up();
                co_return false;
            }
            m_signalled = false;
            auto batch = pipe->drain();
            if (batch.begun && !head_sent && !batch.failure) {
                m_head = head;
                head_sent = true;
                if (!co_await write()) {
                    give_up();
                    co_return false;
                }
            }
            if (!batch.bytes.empty() && head_sent) {
                m_head = chunk(batch.bytes);
                if (!co_await write()) {
                    give_up();
                    co_return false;
                }
                continue;
            }
            if (batch.finished) {
                give_up();
                if (batch.failure && head_sent) co_return false; // broken off: never a complete file
                if (batch.failure) {
                    const std::string text = to_json_compact(Json(*batch.failure));
                    m_head = answer_head(502, "application/json", text.size(), true);
                    co_await write(text);
                    co_return false;
                }
                if (!head_sent)
                    m_head = head + "0\r\n\r\n";
                else
                    m_head = "0\r\n\r\n";
                co_await write();
                co_return false;
            }
            if (!m_signalled) {
                m_wake.expires_at(Clock::time_point::max());
                asio::error_code ec;
                co_await m_wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
        }
    }

    void end_stream() {
        if (!m_stream) return;
        m_stream->set_listener({});
        m_server.events.unsubscribe(m_stream);
        m_stream.reset();
    }

    BridgeServer& m_server;
    tcp::socket m_socket;
    asio::steady_timer m_deadline;
    asio::steady_timer m_wake;                 // a call's answer or a stream's new frames cut its wait short
    std::string m_in;                          // read but not yet used
    std::string m_head;                        // what write() sends before its body
    std::shared_ptr<const std::string> m_body; // an asset being sent
    std::size_t m_counted = 0;                 // m_in's capacity as the server counts it
    Clock::time_point m_last_input = Clock::now();
    bool m_dropped = false;
    bool m_sending_asset = false;
    bool m_waiting_for_room = false;
    Refusal m_refusal{0, {}}; // what refuse() answers
    Phase m_phase = Phase::Reading;
    bool m_closing = false;
    bool m_forced = false;
    bool m_signalled = false;
    bool m_stream_ending = false;
    bool m_peer_gone = false;
    Clock::time_point m_stream_started{};
    struct CallAnswer {
        int status = 0;
        std::string text;                         // an answer of its own
        app::CommandResponder::SharedText shared; // or one shared with calls at once
    };
    std::optional<CallAnswer> m_answer;
    std::shared_ptr<EventSubscription> m_stream;
    std::shared_ptr<app::DownloadPipe> m_pipe; // a download being sent
};

} // namespace bridge_detail

asio::awaitable<void> BridgeServer::accept_loop() {
    auto self = shared_from_this();
    asio::steady_timer backoff(io);
    while (!shutting_down) {
        asio::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (shutting_down || !acceptor.is_open()) break;
        if (ec) {
            // Out of descriptors, most likely: the held connections time out meanwhile.
            log->warn("bridge accept failed: {}", ec.message());
            backoff.expires_after(std::chrono::milliseconds(50));
            co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        // Past the bound on open connections the idlest goes; when every one is busy with a
        // request, the new one does.
        std::size_t open = 0;
        for (Connection* c : connections) open += c->dropped() ? 0 : 1;
        if (open >= options.max_connections && !drop_idlest()) {
            socket.close(ec);
            continue;
        }
        // Head and body go out in one write, but a stream's chunks do not; without this
        // the page's delayed ACK would hold each of them back.
        socket.set_option(tcp::no_delay(true), ec);
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        asio::co_spawn(io, connection->serve(connection), asio::detached);
    }
}

bool BridgeServer::drop_idlest() {
    Connection* victim = nullptr;
    for (Connection* c : connections) {
        if (!c->idle()) continue;
        if (!victim || (c->lingering() && !victim->lingering()) ||
            (c->lingering() == victim->lingering() && c->last_input() < victim->last_input()))
            victim = c;
    }
    if (!victim) return false;
    victim->drop();
    return true;
}

void BridgeServer::make_room_for_stream() {
    const std::size_t bound =
        std::max<std::size_t>(1, std::min(options.max_event_streams, options.max_connections / 4));
    for (;;) {
        std::size_t open = 0;
        Connection* oldest = nullptr;
        for (Connection* c : connections) {
            if (!c->streaming()) continue;
            ++open;
            if (!oldest || c->stream_started() < oldest->stream_started()) oldest = c;
        }
        if (open < bound || !oldest) return;
        oldest->end_stream_for_room();
    }
}

void BridgeServer::shed_input() {
    while (held_input_bytes > options.max_held_input_bytes && drop_idlest()) {
    }
}

bool BridgeServer::take_body_bytes(std::size_t bytes) {
    // A body larger than the whole bound is let in alone.
    if (held_body_bytes != 0 && held_body_bytes + bytes > options.max_held_body_bytes) return false;
    held_body_bytes += bytes;
    return true;
}

void BridgeServer::give_back_body_bytes(std::size_t bytes) {
    held_body_bytes -= std::min(bytes, held_body_bytes);
    // Every waiter tries again; those that still do not fit wait anew.
    auto waiters = std::move(body_waiters);
    body_waiters.clear();
    for (auto& w : waiters)
        if (auto c = w.lock()) c->wake();
}

void BridgeServer::begin_shutdown() {
    shutting_down = true;
    asio::error_code ignored;
    acceptor.close(ignored);
    // A connection may go away while being told, so the set is copied first.
    std::vector<Connection*> all(connections.begin(), connections.end());
    for (Connection* c : all)
        if (connections.contains(c)) c->begin_shutdown();
}

void BridgeServer::force_close_all() {
    std::vector<Connection*> all(connections.begin(), connections.end());
    for (Connection* c : all)
        if (connections.contains(c)) c->force_close();
}

} // namespace quvix::shell

#pragma GCC diagnostic pop
