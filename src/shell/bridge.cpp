#include "shell/bridge.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include "app/application.h"
#include "app/dispatch.h"
#include "platform/net.h"
#include "shell/event_hub.h"
#include "shell/logging.h"

namespace quvix::shell {
namespace {

constexpr std::string_view kPlaceholderPage =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>QuvixHub</title></head>"
    "<body><h1>QuvixHub</h1><p>QuvixHub is running. Its web interface is not part of this build yet.</p>"
    "</body></html>\n";

// The placeholder page runs no script and loads nothing.
constexpr std::string_view kPlaceholderCsp =
    "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Bodies are sent with a known length through a content provider: httplib would otherwise
// brotli-compress every JSON answer, which costs far more than the call itself.
void reply_json(httplib::Response& res, int status, std::string body) {
    res.status = status;
    auto shared = std::make_shared<std::string>(std::move(body));
    res.set_content_provider(shared->size(), "application/json",
                             [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(shared->data() + offset, length);
                             });
}

Payload payload_from_json_body(const std::string& body) {
    if (trim(body).empty()) return Payload::from_json(Json::object());
    auto parsed = parse_json(body);
    // A body that is not JSON is a payload that is not an object: every required key then
    // reads as missing, with the reader's own fault text.
    if (!parsed) return Payload::from_json(Json(nullptr));
    return Payload::from_json(std::move(*parsed));
}

} // namespace

Result<std::string> generate_bridge_token() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return AppError::message("random generator unavailable");
    std::string hex;
    hex.reserve(32);
    for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    OPENSSL_cleanse(bytes, sizeof bytes);
    return hex;
}

bool is_allowed_host(std::string_view host, std::uint16_t port) {
    std::string h = ascii_lower(trim(host));
    return h == fmt::format("127.0.0.1:{}", port) || h == fmt::format("localhost:{}", port);
}

bool is_allowed_origin(std::string_view origin, std::uint16_t port) {
    std::string o = ascii_lower(trim(origin));
    return o == fmt::format("http://127.0.0.1:{}", port) || o == fmt::format("http://localhost:{}", port);
}

struct Bridge::Impl {
    Application& app;
    const CommandTable& table;
    EventHub& events;
    BridgeOptions options;
    httplib::Server server;
    std::thread listener;
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> tokens; // label, token
    std::shared_ptr<spdlog::logger> log = log_target("quvix_lib::shell::bridge");

    std::mutex streams_mutex;
    std::condition_variable streams_cv; // signalled when a stream is released
    std::vector<std::shared_ptr<EventSubscription>> streams; // shared with each stream's provider
    std::atomic<bool> stopped{false};

    Impl(Application& a, const CommandTable& t, EventHub& e, BridgeOptions o)
        : app(a), table(t), events(e), options(o) {}

    // The window label whose token the request carries; none when it carries no valid one.
    std::optional<std::string> authorize(const httplib::Request& req) const {
        const std::string header = req.get_header_value("Authorization");
        std::string_view value = trim(header);
        if (value.size() < 7 || ascii_lower(value.substr(0, 7)) != "bearer ") return std::nullopt;
        std::string_view presented = trim(value.substr(7));
        std::optional<std::string> match;
        // Every token is compared, in constant time, whatever matched before.
        for (const auto& [label, token] : tokens) {
            if (presented.size() == token.size() && CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0)
                match = label;
        }
        return match;
    }

    // Refusals come before the body is read, so the connection cannot carry another
    // request after them: it is closed.
    static httplib::Server::HandlerResponse refuse(httplib::Response& res, int status) {
        res.status = status;
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    }

    httplib::Server::HandlerResponse check_request(const httplib::Request& req, httplib::Response& res) const {
        if (!req.has_header("Host") || !is_allowed_host(req.get_header_value("Host"), port)) return refuse(res, 403);
        if (req.has_header("Origin") && !is_allowed_origin(req.get_header_value("Origin"), port))
            return refuse(res, 403);
        if (ascii_lower(trim(req.get_header_value("Sec-Fetch-Site"))) == "cross-site") return refuse(res, 403);
        bool needs_token = req.path == "/events" || req.path.rfind("/ipc/", 0) == 0;
        if (needs_token && !authorize(req)) return refuse(res, 401);
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void handle_call(const httplib::Request& req, httplib::Response& res) {
        auto label = authorize(req);
        if (!label) {
            res.status = 401;
            return;
        }
        std::string name = req.matches[1];

        Payload payload;
        std::string media = ascii_lower(trim(req.get_header_value("Content-Type")));
        if (auto semi = media.find(';'); semi != std::string::npos) media = std::string(trim(media.substr(0, semi)));
        if (media.empty() || media == "application/json") {
            payload = payload_from_json_body(req.body);
        } else if (media == "application/octet-stream") {
            payload = Payload::from_bytes(req.body);
        } else {
            res.status = 415;
            return;
        }

        std::map<std::string, std::string> headers;
        for (const auto& [key, value] : req.headers) {
            std::string k = ascii_lower(key);
            // The token and cookies stay here: commands have no use for them.
            if (k == "authorization" || k == "cookie") continue;
            headers.emplace(std::move(k), value);
        }

        auto answer = std::make_shared<std::promise<std::pair<bool, Json>>>();
        auto future = answer->get_future();
        auto responder = std::make_shared<CommandResponder>(
            [answer](bool ok, Json value) { answer->set_value({ok, std::move(value)}); });

        CommandInvocation invocation{name, std::move(payload), *label, std::move(headers), responder};
        if (!dispatch_command(table, app, std::move(invocation))) {
            reply_json(res, 404, to_json_compact(Json(command_not_found_text(name))));
            return;
        }
        // The handler thread waits for the task's answer; the task runs on the
        // application's pools.
        auto [ok, value] = future.get();
        std::string body;
        try {
            body = to_json_compact(value);
        } catch (const std::exception& e) {
            reply_json(res, 400, to_json_compact(Json(std::string(e.what()))));
            return;
        }
        reply_json(res, ok ? 200 : 400, std::move(body));
    }

    void handle_events(const httplib::Request& req, httplib::Response& res) {
        auto label = authorize(req);
        if (!label) {
            res.status = 401;
            return;
        }
        auto sub = events.subscribe(*label);
        if (!sub || stopped.load()) {
            if (sub) events.unsubscribe(sub);
            res.status = 503;
            return;
        }
        {
            std::lock_guard lock(streams_mutex);
            streams.push_back(sub);
        }
        auto interval = options.keep_alive_comment_interval;
        auto first = std::make_shared<bool>(true);
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [sub, interval, first](size_t, httplib::DataSink& sink) {
                if (*first) {
                    // Opens the stream at once, so the page knows it is connected.
                    *first = false;
                    static constexpr std::string_view hello = ": connected\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                std::string frame;
                switch (sub->next(frame, interval)) {
                case EventSubscription::Status::Frame: return sink.write(frame.data(), frame.size());
                case EventSubscription::Status::Idle: {
                    static constexpr std::string_view keep_alive = ": keep-alive\n\n";
                    return sink.write(keep_alive.data(), keep_alive.size());
                }
                case EventSubscription::Status::Closed: sink.done(); return true;
                }
                return false;
            },
            [this, sub](bool) {
                events.unsubscribe(sub);
                {
                    std::lock_guard lock(streams_mutex);
                    std::erase(streams, sub);
                }
                streams_cv.notify_all();
            });
    }

    void install_routes() {
        server.set_socket_options([](socket_t sock) { platform::apply_local_listener_options(sock); });
        server.new_task_queue = [n = options.threads] { return new httplib::ThreadPool(n); };
        server.set_payload_max_length(options.max_body_bytes);
        server.set_keep_alive_timeout(2);
        server.set_keep_alive_max_count(1000);
        // Headers and body go out in separate writes; with Nagle's algorithm the body
        // would wait for the page's delayed ACK (~40 ms per call).
        server.set_tcp_nodelay(true);
        server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                    {"Cache-Control", "no-store"},
                                    {"Referrer-Policy", "no-referrer"}});
        server.set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) { return check_request(req, res); });
        server.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
            std::string what = "internal error";
            try {
                if (ep) std::rethrow_exception(ep);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            log->error("bridge handler failed: {}", what);
            reply_json(res, 500, to_json_compact(Json(what)));
        });
        server.Post(R"(/ipc/(.+))",
                    [this](const httplib::Request& req, httplib::Response& res) { handle_call(req, res); });
        server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { handle_events(req, res); });
        server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Security-Policy", std::string(kPlaceholderCsp));
            res.set_header("X-Frame-Options", "DENY");
            res.set_content_provider(kPlaceholderPage.size(), "text/html; charset=utf-8",
                                     [](size_t offset, size_t length, httplib::DataSink& sink) {
                                         return sink.write(kPlaceholderPage.data() + offset, length);
                                     });
        });
    }
};

Bridge::Bridge(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Bridge::~Bridge() { stop(); }

Result<std::unique_ptr<Bridge>> Bridge::start(Application& app, const CommandTable& table, EventHub& events,
                                              BridgeOptions options) {
    auto impl = std::make_unique<Impl>(app, table, events, options);
    for (auto label : kWindowLabels) {
        auto token = generate_bridge_token();
        if (!token) return token.error();
        impl->tokens.emplace_back(std::string(label), std::move(*token));
    }
    impl->install_routes();

    int bound = -1;
    if (options.port != 0 && impl->server.bind_to_port("127.0.0.1", options.port)) bound = options.port;
    if (bound < 0 && (options.port == 0 || options.fall_back_to_free_port)) {
        if (options.port != 0) impl->log->warn("port {} is taken; using a free port", options.port);
        bound = impl->server.bind_to_any_port("127.0.0.1");
    }
    if (bound <= 0)
        return AppError::message(fmt::format("cannot listen on 127.0.0.1:{}", options.port));
    impl->port = static_cast<std::uint16_t>(bound);

    Impl* raw = impl.get();
    impl->listener = std::thread([raw] { raw->server.listen_after_bind(); });
    // The socket already queues connections; wait until the accept loop runs so the
    // caller can announce that calls are answered.
    for (int i = 0; i < 500 && !impl->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!impl->server.is_running()) {
        impl->server.stop();
        if (impl->listener.joinable()) impl->listener.join();
        return AppError::message("the bridge did not start");
    }
    impl->log->info("bridge listening on 127.0.0.1:{}", impl->port);
    return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

std::uint16_t Bridge::port() const { return m_impl->port; }

std::optional<std::string> Bridge::token_for(std::string_view window_label) const {
    for (const auto& [label, token] : m_impl->tokens)
        if (label == window_label) return token;
    return std::nullopt;
}

std::string Bridge::page_url(std::string_view window_label) const {
    return fmt::format("http://127.0.0.1:{}/#token={}", m_impl->port, token_for(window_label).value_or(""));
}

void Bridge::stop() {
    if (!m_impl || m_impl->stopped.exchange(true)) return;
    std::vector<std::shared_ptr<EventSubscription>> streams;
    {
        std::lock_guard lock(m_impl->streams_mutex);
        streams = m_impl->streams;
    }
    for (auto& s : streams) s->close();
    {
        // Let each stream write its closing chunk first: once the server is stopping,
        // httplib abandons a chunked response without it and the page sees a broken
        // stream instead of an ended one. A page that does not read is not waited for long.
        std::unique_lock lock(m_impl->streams_mutex);
        m_impl->streams_cv.wait_for(lock, std::chrono::seconds(2), [this] { return m_impl->streams.empty(); });
    }
    m_impl->server.stop();
    if (m_impl->listener.joinable()) m_impl->listener.join();
}

} // namespace quvix::shell
