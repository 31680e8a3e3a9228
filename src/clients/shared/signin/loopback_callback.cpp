#include "clients/shared/signin/loopback_callback.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <asio.hpp>
#include <fmt/format.h>

#include "network/form_query.h"
#include "network/http_client.h"
#include "platform/net.h"

namespace quvix::clients::shared::signin {

namespace loopback_callback {

using asio::ip::tcp;

constexpr std::size_t kRequestLimit = 16384;
constexpr std::size_t kReadChunk = 1024;
constexpr auto kIoTimeout = std::chrono::seconds(10);
constexpr std::size_t kMaxConnections = 16;

struct RequestLine {
    std::string_view method;
    std::string_view target;
};

// The method and target of the request's first line; none when it has fewer than two words.
std::optional<RequestLine> read_request_line(std::string_view request) {
    std::string_view line = request.substr(0, request.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> words;
    for (std::size_t pos = 0; pos <= line.size() && words.size() < 2;) {
        const auto blank = line.find(' ', pos);
        const auto word = line.substr(pos, blank == std::string_view::npos ? std::string_view::npos : blank - pos);
        if (!word.empty()) words.push_back(word);
        if (blank == std::string_view::npos) break;
        pos = blank + 1;
    }
    if (words.size() < 2) return std::nullopt;
    return RequestLine{words[0], words[1]};
}

bool fits_a_header(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string reply_bytes(const CallbackReply& reply, const LoopbackCallbackOptions& options) {
    const auto status = static_cast<std::uint16_t>(reply.status);
    std::string phrase(network::status_reason_phrase(status));
    if (phrase.empty()) phrase = "Unknown";
    std::string out =
        fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\nCache-Control: "
                    "no-store\r\n",
                    status, phrase, options.content_type, reply.body.size());
    if (options.referrer_policy) out += "Referrer-Policy: no-referrer\r\n";
    for (const auto& [name, value] : reply.headers)
        if (!name.empty() && fits_a_header(name) && name.find(':') == std::string::npos && fits_a_header(value))
            out += fmt::format("{}: {}\r\n", name, value);
    out += "\r\n";
    out += reply.body;
    return out;
}

// One accepted connection and the deadline of its current read or write. The deadline's
// handler acts only for the step it was armed for: one that fires just as its read completes
// finds a newer step and does nothing.
struct Connection {
    Connection(tcp::socket s, asio::io_context& io) : socket(std::move(s)), timer(io) {}
    tcp::socket socket;
    asio::steady_timer timer;
    unsigned step = 0;
    bool expired = false;
    // It carries the callback the server ends with: its reply is still written.
    bool answering_take = false;
};

void arm(const std::shared_ptr<Connection>& c) {
    const unsigned step = ++c->step;
    c->expired = false;
    c->timer.expires_after(kIoTimeout);
    c->timer.async_wait([c, step](const asio::error_code& ec) {
        if (ec || step != c->step) return;
        c->expired = true;
        asio::error_code ignored;
        c->socket.cancel(ignored);
    });
}

void disarm(const std::shared_ptr<Connection>& c) {
    ++c->step;
    c->timer.cancel();
}

void close(Connection& c) {
    asio::error_code ignored;
    c.socket.close(ignored);
    c.timer.cancel();
}

} // namespace loopback_callback

namespace lc = loopback_callback;

bool is_loopback_redirect_host(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1";
}

CallbackQuery::CallbackQuery(std::string_view query) : m_pairs(network::form_query_pairs(query)) {}

std::vector<std::string> CallbackQuery::values(std::string_view key) const {
    std::vector<std::string> out;
    for (const auto& [name, value] : m_pairs)
        if (name == key) out.push_back(value);
    return out;
}

std::optional<std::string> CallbackQuery::only(std::string_view key) const {
    auto all = values(key);
    if (all.size() != 1) return std::nullopt;
    return std::move(all.front());
}

bool CallbackQuery::repeats_a_key() const {
    std::unordered_set<std::string_view> seen;
    for (const auto& [name, value] : m_pairs)
        if (!seen.insert(name).second) return true;
    return false;
}

struct LoopbackCallbackServer::Impl {
    asio::io_context io{1};
    lc::tcp::acceptor acceptor{io};
    asio::steady_timer deadline{io};
    std::uint16_t port = 0;
    LoopbackCallbackOptions options;

    // The server thread's alone while it runs.
    std::unordered_set<std::shared_ptr<lc::Connection>> connections;
    bool taken = false;
    bool ending = false;
    // Ending, with the open connections let finish until the drain's end.
    bool draining = false;
    CallbackEnd end = CallbackEnd::Stopped;
    std::string failure;

    std::mutex mutex;
    std::condition_variable closed;
    // Guarded by the mutex.
    std::thread thread;
    bool started = false;
    bool listener_closed = false;

    void close_listener() {
        asio::error_code ignored;
        acceptor.close(ignored);
        {
            std::lock_guard lock(mutex);
            listener_closed = true;
        }
        closed.notify_all();
    }

    // On the server thread: the listener and every connection close, except the one whose
    // taken callback is still being answered.
    void finish(CallbackEnd why, std::string text = {}) {
        if (ending) return;
        ending = true;
        end = why;
        failure = std::move(text);
        deadline.cancel();
        close_listener();
        if (options.drain.count() > 0 && (why == CallbackEnd::Stopped || why == CallbackEnd::Expired)) {
            if (connections.empty()) return;
            draining = true;
            deadline.expires_after(options.drain);
            deadline.async_wait([this](const asio::error_code& ec) {
                if (ec) return;
                draining = false;
                for (const auto& c : connections) lc::close(*c);
            });
            return;
        }
        for (const auto& c : connections)
            if (!c->answering_take) lc::close(*c);
    }

    void serve_until_end() {
        asio::co_spawn(io, accept_loop(), asio::detached);
        deadline.expires_after(options.lifetime);
        deadline.async_wait([this](const asio::error_code& ec) {
            if (!ec) finish(CallbackEnd::Expired);
        });
        try {
            io.run();
        } catch (const std::exception& e) {
            finish(CallbackEnd::Failed, e.what());
        }
        // Whatever ended the loop, the port is let go before the sign-in hears of it.
        close_listener();
        for (const auto& c : connections) lc::close(*c);
        connections.clear();
        const CallbackEnd why = ending ? end : CallbackEnd::Stopped;
        const std::string text = std::move(failure);
        auto hook = std::move(options.finished);
        options.judge = nullptr;
        options.take = nullptr;
        // The hook may drop the last owner of this server: nothing here runs after it.
        if (hook) hook(why, text);
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            asio::error_code ec;
            auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                if (ec == asio::error::operation_aborted)
                    finish(CallbackEnd::Stopped);
                else
                    finish(CallbackEnd::Failed, ec.message());
                co_return;
            }
            if (ending) co_return;
            // A browser's spare connections are welcome, a flood of them is not.
            if (connections.size() >= lc::kMaxConnections) {
                asio::error_code ignored;
                socket.close(ignored);
                continue;
            }
            auto connection = std::make_shared<lc::Connection>(std::move(socket), io);
            connections.insert(connection);
            asio::co_spawn(io, serve(connection), asio::detached);
        }
    }

    asio::awaitable<void> serve(std::shared_ptr<lc::Connection> c) {
        try {
            auto request = co_await read_request(c);
            if (request && (!ending || draining)) {
                const CallbackReply reply = answer(*request, *c);
                // Status 0 is no reply at all: the connection closes unanswered.
                if (reply.status != 0) co_await write_reply(c, lc::reply_bytes(reply, options));
            }
        } catch (const std::exception&) {
            // The connection goes without an answer; the server goes on.
        }
        lc::close(*c);
        connections.erase(c);
        // The last open connection has finished: the drain is over.
        if (draining && connections.empty()) {
            draining = false;
            deadline.cancel();
        }
    }

    CallbackReply answer(std::string_view request, lc::Connection& c) {
        const auto line = lc::read_request_line(request);
        if (!line) return {};
        const auto question = line->target.find('?');
        if (line->target.substr(0, question) != options.path) return {};
        if (line->method != "GET") return options.wrong_method.value_or(CallbackReply{});
        std::optional<std::string_view> raw;
        if (question != std::string_view::npos) raw = line->target.substr(question + 1);
        if (!raw && options.query_required) return {};
        const CallbackQuery query(raw.value_or(std::string_view()));
        const auto states = query.values("state");
        const bool state_ok = options.last_state_counts
                                  ? !states.empty() && network::same_secret(states.back(), options.expected_state)
                                  : states.size() == 1 && network::same_secret(states.front(), options.expected_state);
        if (!state_ok) return options.wrong_state;
        if (options.judge)
            if (auto refusal = options.judge(query)) return std::move(*refusal);
        if (taken) return options.repeated;
        taken = true;
        if (options.ends_on_take) {
            c.answering_take = true;
            finish(CallbackEnd::Taken);
        }
        return options.take ? options.take(query) : CallbackReply{200, {}, {}};
    }

    // The request's bytes up to the end of its head, or past 16 KiB, or to the end of the
    // stream; none when a read fails or runs out of time.
    asio::awaitable<std::optional<std::string>> read_request(std::shared_ptr<lc::Connection> c) {
        std::string buffer;
        char chunk[lc::kReadChunk];
        for (;;) {
            lc::arm(c);
            asio::error_code ec;
            const std::size_t n =
                co_await c->socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
            const bool expired = c->expired;
            lc::disarm(c);
            if (expired) co_return std::nullopt;
            if (ec == asio::error::eof) break;
            if (ec) co_return std::nullopt;
            if (n == 0) break;
            buffer.append(chunk, n);
            if (buffer.find("\r\n\r\n") != std::string::npos || buffer.size() > lc::kRequestLimit) break;
        }
        co_return buffer;
    }

    // A reply that cannot be written is given up: the server goes on as if it had been.
    asio::awaitable<void> write_reply(std::shared_ptr<lc::Connection> c, std::string bytes) {
        lc::arm(c);
        asio::error_code ec;
        co_await asio::async_write(c->socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
        lc::disarm(c);
        asio::error_code ignored;
        c->socket.shutdown(lc::tcp::socket::shutdown_send, ignored);
    }
};

LoopbackCallbackServer::LoopbackCallbackServer() : m_impl(std::make_shared<Impl>()) {}

LoopbackCallbackServer::~LoopbackCallbackServer() {
    stop();
    std::thread thread;
    {
        std::lock_guard lock(m_impl->mutex);
        thread = std::move(m_impl->thread);
    }
    if (!thread.joinable()) return;
    // Dropped by its own hook: the thread holds the server's state until it ends.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

std::expected<std::uint16_t, std::string> LoopbackCallbackServer::bind(std::uint16_t port) {
    Impl& impl = *m_impl;
    asio::error_code ec;
    const lc::tcp::endpoint at(asio::ip::address_v4::loopback(), port);
    impl.acceptor.open(at.protocol(), ec);
    if (!ec) platform::apply_local_listener_options(static_cast<std::intptr_t>(impl.acceptor.native_handle()));
    if (!ec) impl.acceptor.bind(at, ec);
    if (!ec) impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) impl.port = impl.acceptor.local_endpoint(ec).port();
    if (ec) {
        asio::error_code ignored;
        impl.acceptor.close(ignored);
        return std::unexpected(ec.message());
    }
    return impl.port;
}

std::uint16_t LoopbackCallbackServer::port() const { return m_impl->port; }

void LoopbackCallbackServer::start(LoopbackCallbackOptions options) {
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->started || m_impl->listener_closed) return;
    m_impl->options = std::move(options);
    m_impl->started = true;
    m_impl->thread = std::thread([impl = m_impl] { impl->serve_until_end(); });
}

void LoopbackCallbackServer::stop() {
    std::unique_lock lock(m_impl->mutex);
    if (m_impl->listener_closed) return;
    if (!m_impl->started) {
        // Never served: nothing else touches the listener.
        asio::error_code ignored;
        m_impl->acceptor.close(ignored);
        m_impl->listener_closed = true;
        return;
    }
    if (m_impl->thread.get_id() == std::this_thread::get_id()) {
        lock.unlock();
        m_impl->finish(CallbackEnd::Stopped);
        return;
    }
    // A post that comes after the loop has ended is never run; it holds no owner.
    asio::post(m_impl->io, [weak = std::weak_ptr<Impl>(m_impl)] {
        if (auto impl = weak.lock()) impl->finish(CallbackEnd::Stopped);
    });
    m_impl->closed.wait(lock, [this] { return m_impl->listener_closed; });
}

} // namespace quvix::clients::shared::signin
