// The bridge's lifetime and who may call it: the windows' tokens made and the Host and Origin a
// request may name, the listener bound on loopback (the port asked for, or a free one), the
// server's thread started, and the stop that ends every connection within its grace.
#include "shell/bridge.h"

// GCC 12 reports Asio's coroutine frames, which Asio allocates and frees with its own
// operator new and delete pair, as a mismatched allocation; the pairing is Asio's and sound.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <asio.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text/ascii.h"
#include "core/text/random.h"
#include "platform/crash.h"
#include "platform/net.h"
#include "shell/bridge_internal.h"

namespace quvix::shell {

using namespace bridge_detail;

namespace {

// What stop() allows calls in flight and event streams before it cuts every connection.
constexpr std::chrono::milliseconds kStopGrace{1000};

} // namespace

Result<std::string> generate_bridge_token() { return core::text::secret_random_hex(16); }

bool is_allowed_host(std::string_view host, std::uint16_t port) {
    std::string h = core::text::ascii_lower(trim(host));
    return h == fmt::format("127.0.0.1:{}", port) || h == fmt::format("localhost:{}", port);
}

bool is_allowed_origin(std::string_view origin, std::uint16_t port) {
    std::string o = core::text::ascii_lower(trim(origin));
    return o == fmt::format("http://127.0.0.1:{}", port) || o == fmt::format("http://localhost:{}", port);
}

struct Bridge::Impl {
    std::shared_ptr<BridgeServer> server;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    std::atomic<bool> stopped{false};
};

namespace {

bool listen_on(tcp::acceptor& acceptor, std::uint16_t port) {
    asio::error_code ec;
    if (acceptor.is_open()) acceptor.close(ec);
    acceptor.open(tcp::v4(), ec);
    if (ec) return false;
    // Our own options instead of the library's: never a port shared with another process.
    platform::apply_local_listener_options(static_cast<std::intptr_t>(acceptor.native_handle()));
    acceptor.bind({asio::ip::address_v4::loopback(), port}, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        acceptor.close(ec);
        return false;
    }
    return true;
}

} // namespace

Bridge::Bridge(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Bridge::~Bridge() { stop(); }

Result<std::unique_ptr<Bridge>> Bridge::start(app::Application& app, const app::CommandTable& table, EventHub& events,
                                              BridgeOptions options) {
    auto server = std::make_shared<BridgeServer>(app, table, events, options);
    for (auto label : kWindowLabels) {
        auto token = generate_bridge_token();
        if (!token) return token.error();
        server->tokens.emplace_back(std::string(label), std::move(*token));
    }

    bool bound = options.port != 0 && listen_on(server->acceptor, options.port);
    if (!bound && (options.port == 0 || options.fall_back_to_free_port)) {
        if (options.port != 0) server->log->warn("port {} is taken; using a free port", options.port);
        bound = listen_on(server->acceptor, 0);
    }
    if (!bound) return AppError::message(fmt::format("cannot listen on 127.0.0.1:{}", options.port));
    asio::error_code ec;
    server->port = server->acceptor.local_endpoint(ec).port();
    if (ec) return AppError::message(fmt::format("cannot listen on 127.0.0.1:{}", options.port));

    // The socket already queues connections; they are served once the thread runs.
    asio::co_spawn(server->io, server->accept_loop(), asio::detached);
    auto impl = std::make_unique<Impl>();
    impl->server = server;
    Impl* raw = impl.get();
    impl->thread = std::thread([raw, server] {
        platform::set_current_thread_name("bridge");
        try {
            server->io.run();
        } catch (const std::exception& e) {
            server->log->error("bridge stopped: {}", e.what());
        }
        std::lock_guard lock(raw->mutex);
        raw->finished = true;
        raw->cv.notify_all();
    });
    server->log->info("bridge listening on 127.0.0.1:{}", server->port);
    return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

std::uint16_t Bridge::port() const { return m_impl->server->port; }

std::optional<std::string> Bridge::token_for(std::string_view window_label) const {
    for (const auto& [label, token] : m_impl->server->tokens)
        if (label == window_label) return token;
    return std::nullopt;
}

std::string Bridge::page_url(std::string_view window_label) const {
    return fmt::format("http://127.0.0.1:{}/#token={}", m_impl->server->port, token_for(window_label).value_or(""));
}

std::string Bridge::window_url(std::string_view window_label) const {
    if (kDevelopmentPageOrigin.empty()) return page_url(window_label) + "&window=native";
    return fmt::format("{}/#token={}&window=native", kDevelopmentPageOrigin, token_for(window_label).value_or(""));
}

void Bridge::stop() {
    if (!m_impl || m_impl->stopped.exchange(true)) return;
    auto server = m_impl->server;
    asio::post(server->io, [server] { server->begin_shutdown(); });
    {
        // The thread ends by itself once every connection has finished.
        std::unique_lock lock(m_impl->mutex);
        if (!m_impl->cv.wait_for(lock, kStopGrace, [this] { return m_impl->finished; })) {
            lock.unlock();
            server->log->warn("bridge clients did not finish in time; closing them");
            asio::post(server->io, [server] { server->force_close_all(); });
        }
    }
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

} // namespace quvix::shell

#pragma GCC diagnostic pop
