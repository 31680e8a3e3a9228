#include "network/http_client.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/error_causes.h"
#include "core/text/ascii.h"
#include "network/shared_client.h"
#include "network/system_proxy.h"
#include "network/url.h"

namespace quvix::network {

std::atomic<bool>& detail::transfers_stopped_flag() {
    static std::atomic<bool> stopped{false};
    return stopped;
}

namespace {

using detail::transfers_stopped_flag;

void ensure_curl_global_init() {
    // curl_global_init is not thread-safe itself; run it exactly once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

using Clock = std::chrono::steady_clock;

constexpr std::string_view kStoppedText = "cancelled: the program is stopping";

// Per-request state the callbacks share.
struct Transfer {
    const HttpRequest* request = nullptr;
    const StreamHandler* stream = nullptr;
    bool follow_redirects = true;
    bool decompressing = false;
    Clock::time_point start;
    Clock::time_point last_activity;
    Clock::time_point began; // on the idle clock

    HttpResponse response;
    HeaderList current_headers; // of the response being received
    bool saw_location = false;
    bool in_headers = false;
    std::uint16_t current_status = 0;
    bool headers_done = false;

    std::uint64_t received = 0;
    bool over_limit = false;
    bool idle_timed_out = false;
    bool past_deadline = false;
    bool aborted = false;
    bool cancelled = false; // the program is stopping
    bool stopped_on_purpose = false;

    curl_slist* header_list = nullptr;
    curl_slist* connect_to_list = nullptr; // the client's entries and the request's own
    std::array<char, CURL_ERROR_SIZE> errbuf{};

    Clock::time_point idle_now() const { return request->idle_clock ? request->idle_clock() : Clock::now(); }

    ~Transfer() {
        if (header_list) curl_slist_free_all(header_list);
        if (connect_to_list) curl_slist_free_all(connect_to_list);
    }
};

std::string_view trim_crlf(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

void finish_head(Transfer& t) {
    t.response.status = t.current_status;
    t.response.headers = std::move(t.current_headers);
    t.current_headers.clear();
    t.response.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t.start);
    if (t.decompressing && t.response.header("content-encoding")) {
        // The body reaches the caller decoded: its coding and length headers no longer apply.
        std::erase_if(t.response.headers, [](const auto& h) {
            return core::text::eq_ignore_ascii_case(h.first, "content-encoding") ||
                   core::text::eq_ignore_ascii_case(h.first, "content-length");
        });
    }
    t.headers_done = true;
}

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    std::string_view line = trim_crlf(std::string_view(data, n));
    t.last_activity = t.idle_now();
    if (line.starts_with("HTTP/")) {
        t.current_headers.clear();
        t.saw_location = false;
        t.in_headers = true;
        auto sp = line.find(' ');
        t.current_status = 0;
        if (sp != std::string_view::npos && line.size() >= sp + 4) {
            unsigned code = 0;
            for (std::size_t i = sp + 1; i < sp + 4; ++i) code = code * 10 + static_cast<unsigned>(line[i] - '0');
            t.current_status = static_cast<std::uint16_t>(code);
        }
        return n;
    }
    if (line.empty()) {
        if (!t.in_headers) return n;
        t.in_headers = false;
        if (t.current_status / 100 == 1) return n; // interim response
        if (t.follow_redirects && t.current_status / 100 == 3 && t.saw_location && t.current_status != 304)
            return n; // libcurl follows this one
        finish_head(t);
        if (t.stream && t.stream->on_head && !t.stream->on_head(t.response)) {
            t.stopped_on_purpose = true;
            return 0;
        }
        if (t.request->body_mode == BodyMode::HeadersOnly) {
            t.stopped_on_purpose = true;
            return 0; // ends the transfer without reading the body
        }
        return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        std::string value(trim_ascii_ws(line.substr(colon + 1)));
        if (core::text::eq_ignore_ascii_case(name, "location")) t.saw_location = true;
        t.current_headers.emplace_back(std::move(name), std::move(value));
    }
    return n;
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.last_activity = t.idle_now();
    if (transfers_stopped_flag().load()) {
        t.cancelled = true;
        return 0;
    }
    if (t.request->abort && t.request->abort->load()) {
        t.aborted = true;
        return 0;
    }
    if (t.request->deadline && t.last_activity - t.began > *t.request->deadline) {
        t.past_deadline = true;
        return 0;
    }
    if (t.request->body_mode == BodyMode::HeadersOnly) {
        t.stopped_on_purpose = true;
        return 0;
    }
    if (t.received + n > t.request->max_body_bytes || t.received + n < t.received) {
        t.over_limit = true;
        return 0;
    }
    t.received += n;
    if (t.stream && t.stream->on_data) {
        if (!t.stream->on_data(std::string_view(data, n))) {
            t.stopped_on_purpose = true;
            return 0;
        }
        return n;
    }
    t.response.body.append(data, n);
    return n;
}

int xferinfo_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (transfers_stopped_flag().load()) {
        t.cancelled = true;
        return 1;
    }
    if (t.request->abort && t.request->abort->load()) {
        t.aborted = true;
        return 1;
    }
    if (t.request->idle_timeout && t.idle_now() - t.last_activity > *t.request->idle_timeout) {
        t.idle_timed_out = true;
        return 1;
    }
    if (t.request->deadline && t.idle_now() - t.began > *t.request->deadline) {
        t.past_deadline = true;
        return 1;
    }
    return 0;
}

TransportErrorKind kind_of(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return TransportErrorKind::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        return TransportErrorKind::Connect;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return TransportErrorKind::InvalidUrl;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return TransportErrorKind::Tls;
    case CURLE_BAD_CONTENT_ENCODING:
        return TransportErrorKind::Decode;
    default:
        return TransportErrorKind::Other;
    }
}

std::string error_text(CURLcode code, const Transfer& t) {
    std::string_view detail(t.errbuf.data());
    // Neither part carries the request's URL: libcurl names at most the host.
    return text_with_causes(curl_easy_strerror(code), {trim_crlf(detail)});
}

} // namespace

struct HttpClient::Impl {
    ClientOptions options;
    SystemProxyConfig system_proxy; // snapshot taken when the client is built
    std::optional<std::string> ca_file = env_value("SSL_CERT_FILE");
    std::optional<std::string> ca_dir = env_value("SSL_CERT_DIR");
    curl_slist* resolve_list = nullptr;
    curl_slist* connect_to_list = nullptr;

    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

    std::mutex pool_mutex;
    std::vector<CURL*> idle; // most recently used last: it holds the warmest connections

    ~Impl() {
        for (CURL* h : idle) curl_easy_cleanup(h);
        if (share) curl_share_cleanup(share);
        if (resolve_list) curl_slist_free_all(resolve_list);
        if (connect_to_list) curl_slist_free_all(connect_to_list);
    }

    static void lock_fn(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock_fn(CURL*, curl_lock_data data, void* user) {
        static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
    }

    CURL* acquire() {
        {
            std::lock_guard lock(pool_mutex);
            if (!idle.empty()) {
                CURL* h = idle.back();
                idle.pop_back();
                curl_easy_reset(h); // keeps the handle's live connections and caches
                return h;
            }
        }
        return curl_easy_init();
    }

    void release(CURL* h) {
        if (!h) return;
        {
            std::lock_guard lock(pool_mutex);
            if (idle.size() < options.max_idle_handles) {
                idle.push_back(h);
                return;
            }
        }
        curl_easy_cleanup(h);
    }

    std::string proxy_for(std::string_view target, const std::optional<std::string>& request_proxy) const {
        if (request_proxy ? request_proxy->empty() : options.proxy_mode == ProxyMode::Direct) return {};
        auto parsed = parse_url(trim_ascii_ws(target));
        if (!parsed) return {}; // libcurl refuses the URL itself
        if (is_loopback_host(*parsed)) return {};
        if (request_proxy) return *request_proxy;
        if (options.proxy_mode == ProxyMode::Explicit) return options.proxy_url;
        return system_proxy.proxy_for(*parsed).value_or(std::string());
    }

    // Sets every option of one request on a fresh (or reset) handle.
    std::optional<TransportError> configure(CURL* h, const HttpRequest& req, Transfer& t) const {
        t.request = &req;
        if (transfers_stopped_flag().load())
            return TransportError{TransportErrorKind::Other, std::string(kStoppedText)};
        t.follow_redirects = req.redirects.value_or(options.redirects) == RedirectPolicy::Follow;
        t.start = Clock::now();
        t.last_activity = t.idle_now();
        t.began = t.last_activity;

        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.errbuf.data());
        if (curl_easy_setopt(h, CURLOPT_URL, req.url.c_str()) != CURLE_OK)
            return TransportError{TransportErrorKind::InvalidUrl, "builder error: invalid URL"};
        const char* protocols = options.https_only ? "https" : "http,https";
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
        // A line break in a header (a key or region pasted with one) would end that header early
        // and send whatever follows as headers of its own, and a NUL would cut it short: such a
        // request is never sent.
        for (const auto& [name, value] : req.headers)
            if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
                value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
                return TransportError{TransportErrorKind::InvalidUrl, "builder error: a header holds a line break"};
        if (share) curl_easy_setopt(h, CURLOPT_SHARE, share);

        // A request's own pins reach a loopback stub only: anything else is not taken.
        std::vector<const std::string*> request_pins;
        for (const auto& entry : req.connect_to)
            if (auto at = entry.find(":127.0.0.1:"); at != std::string::npos && entry.find(':') < at)
                request_pins.push_back(&entry);
        std::string proxy = request_pins.empty() ? proxy_for(req.url, req.proxy) : std::string();
        curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str()); // "" = direct, system discovery off
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");          // never the environment's list behind our back
        curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

        if (t.follow_redirects) {
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
        }

        set_limits_and_reuse(h, req);
        set_tls_and_routes(h, request_pins, t);
        set_headers(h, req, t);
        set_method_and_body(h, req);

        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_callback);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_callback);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
        // Always: the program's stop is looked at there while nothing arrives.
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, xferinfo_callback);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        return std::nullopt;
    }

    // The time limits, the keep-alive and how connections are reused.
    void set_limits_and_reuse(CURL* h, const HttpRequest& req) const {
        auto total = req.timeout.value_or(options.total_timeout);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
        auto connect = req.connect_timeout.value_or(options.connect_timeout);
        if (total.count() > 0 && total < connect) connect = total;
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
        if (req.low_speed && req.low_speed->bytes_per_second > 0 && req.low_speed->window.count() > 0) {
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, req.low_speed->bytes_per_second);
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.low_speed->window.count()));
        }
        curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.tcp_keepalive.count()));
        curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options.tcp_keepalive.count()));
        curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_connection_lifetime.count()));
        curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 10L);
        if (req.reuse == ConnectionReuse::FreshOnly) {
            curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
        }
    }

    // The trusted certificates, the resolved names and the pins that send a name elsewhere: the
    // client's own, and the request's loopback pins beside them.
    void set_tls_and_routes(CURL* h, const std::vector<const std::string*>& request_pins, Transfer& t) const {
        curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
        curl_easy_setopt(h, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
        if (ca_file) {
            curl_easy_setopt(h, CURLOPT_CAINFO, ca_file->c_str());
            curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, ca_file->c_str());
        }
        if (ca_dir) {
            curl_easy_setopt(h, CURLOPT_CAPATH, ca_dir->c_str());
            curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, ca_dir->c_str());
        }
        if (resolve_list) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve_list);
        if (!request_pins.empty()) {
            for (const curl_slist* e = connect_to_list; e; e = e->next)
                t.connect_to_list = curl_slist_append(t.connect_to_list, e->data);
            for (const std::string* entry : request_pins)
                t.connect_to_list = curl_slist_append(t.connect_to_list, entry->c_str());
            curl_easy_setopt(h, CURLOPT_CONNECT_TO, t.connect_to_list);
        } else if (connect_to_list) {
            curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to_list);
        }
    }

    // The request's headers, and whether the answer is decompressed here.
    static void set_headers(CURL* h, const HttpRequest& req, Transfer& t) {
        bool sets_accept_encoding = false;
        for (const auto& [name, value] : req.headers) {
            if (core::text::eq_ignore_ascii_case(name, "accept-encoding")) sets_accept_encoding = true;
            // "Name:" with nothing after it would make libcurl drop the header; "Name;" sends it empty.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            t.header_list = curl_slist_append(t.header_list, line.c_str());
        }
        if (t.header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.header_list);
        t.decompressing = req.decompress && !sets_accept_encoding;
        if (t.decompressing) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""); // every coding libcurl has
    }

    // The method, and the body with its size.
    static void set_method_and_body(CURL* h, const HttpRequest& req) {
        if (req.method == "GET") {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (req.method == "HEAD") {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else if (req.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        }
        if (req.body) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
            // A body turns libcurl's GET into a POST: the request keeps the method it was given.
            if (req.method == "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
        } else if (req.method == "POST") {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
        }
    }

    static HttpResult<HttpResponse> outcome(CURLcode code, Transfer& t) {
        auto result = outcome_of(code, t);
        if (!result && t.headers_done) result.error().head_status = t.response.status;
        return result;
    }

    static HttpResult<HttpResponse> outcome_of(CURLcode code, Transfer& t) {
        if (t.cancelled) return std::unexpected(TransportError{TransportErrorKind::Other, std::string(kStoppedText)});
        if (t.over_limit)
            return std::unexpected(
                TransportError{TransportErrorKind::BodyTooLarge,
                               fmt::format("response body exceeds the limit of {} bytes", t.request->max_body_bytes)});
        if (t.aborted) return std::unexpected(TransportError{TransportErrorKind::Other, "aborted"});
        if (t.idle_timed_out)
            return std::unexpected(TransportError{
                TransportErrorKind::Timeout,
                fmt::format("operation timed out: no data received for {} ms", t.request->idle_timeout->count()),
                t.headers_done ? IdlePhase::Body : IdlePhase::Head});
        if (t.past_deadline)
            return std::unexpected(TransportError{
                TransportErrorKind::Timeout,
                fmt::format("operation timed out: the transfer took longer than {} ms", t.request->deadline->count()),
                IdlePhase::None, true});
        if (code == CURLE_OK) {
            if (!t.headers_done) finish_head(t); // e.g. a HEAD answer ending without a body
            return std::move(t.response);
        }
        if (t.headers_done && t.stopped_on_purpose) return std::move(t.response);
        return std::unexpected(TransportError{kind_of(code), error_text(code, t)});
    }
};

Result<HttpClient> HttpClient::build(ClientOptions options) {
    ensure_curl_global_init();
    auto impl = std::make_shared<Impl>();
    impl->options = std::move(options);
    if (impl->options.proxy_mode == ProxyMode::System) impl->system_proxy = SystemProxyConfig::detect();
    for (const auto& entry : impl->options.resolve_overrides)
        impl->resolve_list = curl_slist_append(impl->resolve_list, entry.c_str());
    for (const auto& entry : impl->options.connect_to_overrides)
        impl->connect_to_list = curl_slist_append(impl->connect_to_list, entry.c_str());
    impl->share = curl_share_init();
    if (!impl->share) return AppError::message("libcurl could not create its shared state");
    curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::lock_fn);
    curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock_fn);
    curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
    curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return HttpClient(std::move(impl));
}

HttpClient HttpClient::library_default() {
    if (auto c = build(ClientOptions{})) return *c;
    // Without shared state the client still works; it only caches less.
    auto impl = std::make_shared<Impl>();
    impl->system_proxy = SystemProxyConfig::detect();
    return HttpClient(std::move(impl));
}

const ClientOptions& HttpClient::options() const { return m_impl->options; }

std::string HttpClient::proxy_for_url(std::string_view url) const { return m_impl->proxy_for(url, std::nullopt); }

HttpResult<HttpResponse> HttpClient::send(const HttpRequest& request) const {
    return send_streaming(request, StreamHandler{});
}

HttpResult<HttpResponse> HttpClient::send_streaming(const HttpRequest& request, const StreamHandler& handler) const {
    CURL* h = m_impl->acquire();
    if (!h) return std::unexpected(TransportError{TransportErrorKind::Other, "libcurl could not create a handle"});
    Transfer t;
    if (handler.on_head || handler.on_data) t.stream = &handler;
    if (auto err = m_impl->configure(h, request, t)) {
        m_impl->release(h);
        return std::unexpected(std::move(*err));
    }
    CURLcode code = curl_easy_perform(h);
    auto result = Impl::outcome(code, t);
    // The handle must not point at this stack frame once it goes back to the pool.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    m_impl->release(h);
    return result;
}

// ---- batches -------------------------------------------------------------------------

struct HttpBatch::Impl {
    struct Pending {
        std::shared_ptr<HttpClient::Impl> client; // keeps the handle's pool alive until completion
        std::unique_ptr<HttpRequest> request;
        std::unique_ptr<Transfer> transfer;
        Done done;
    };

    CURLM* multi = nullptr;
    std::map<CURL*, Pending> pending;
    std::vector<std::pair<Pending, HttpResult<HttpResponse>>> failed_at_start;

    Impl() {
        ensure_curl_global_init();
        multi = curl_multi_init();
    }
    ~Impl() {
        for (auto& [h, p] : pending) {
            curl_multi_remove_handle(multi, h);
            curl_easy_cleanup(h);
        }
        if (multi) curl_multi_cleanup(multi);
    }
};

HttpBatch::HttpBatch() : m_impl(std::make_unique<Impl>()) {}
HttpBatch::~HttpBatch() = default;

void HttpBatch::add(const HttpClient& client, HttpRequest request, Done done) {
    Impl::Pending p{client.m_impl, std::make_unique<HttpRequest>(std::move(request)), std::make_unique<Transfer>(),
                    std::move(done)};
    CURL* h = p.client->acquire();
    if (!h) {
        m_impl->failed_at_start.emplace_back(
            std::move(p),
            std::unexpected(TransportError{TransportErrorKind::Other, "libcurl could not create a handle"}));
        return;
    }
    if (auto err = p.client->configure(h, *p.request, *p.transfer)) {
        p.client->release(h);
        m_impl->failed_at_start.emplace_back(std::move(p), std::unexpected(std::move(*err)));
        return;
    }
    curl_multi_add_handle(m_impl->multi, h);
    m_impl->pending.emplace(h, std::move(p));
}

void HttpBatch::run() {
    for (;;) {
        // Requests that could not start complete first (their callbacks may add more).
        while (!m_impl->failed_at_start.empty()) {
            auto item = std::move(m_impl->failed_at_start.back());
            m_impl->failed_at_start.pop_back();
            if (item.first.done) item.first.done(std::move(item.second));
        }
        if (m_impl->pending.empty()) return;
        int running = 0;
        curl_multi_perform(m_impl->multi, &running);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(m_impl->multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* h = msg->easy_handle;
            CURLcode code = msg->data.result;
            curl_multi_remove_handle(m_impl->multi, h);
            auto node = m_impl->pending.extract(h);
            auto& p = node.mapped();
            auto result = HttpClient::Impl::outcome(code, *p.transfer);
            curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
            p.client->release(h);
            if (p.done) p.done(std::move(result));
        }
        if (m_impl->pending.empty() && m_impl->failed_at_start.empty()) return;
        if (running > 0) curl_multi_poll(m_impl->multi, nullptr, 0, 100, nullptr);
    }
}

void stop_all_transfers() { transfers_stopped_flag().store(true); }

bool transfers_stopped() { return transfers_stopped_flag().load(); }

bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds timeout) {
    ensure_curl_global_init();
    CURL* h = curl_easy_init();
    if (!h) return false;
    std::string url = fmt::format("http://127.0.0.1:{}/", port);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    bool ok = curl_easy_perform(h) == CURLE_OK;
    curl_easy_cleanup(h);
    return ok;
}

// ---- response helpers ------------------------------------------------------------------

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (core::text::eq_ignore_ascii_case(k, name)) return std::string_view(v);
    return std::nullopt;
}

std::string_view status_reason_phrase(std::uint16_t status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 102:
        return "Processing";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 208:
        return "Already Reported";
    case 226:
        return "IM Used";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return {};
    }
}

std::string format_status(std::uint16_t status) {
    auto phrase = status_reason_phrase(status);
    return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::optional<std::string> check_header_name(std::string_view name) {
    // RFC 9110 token characters.
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    if (name.empty()) return std::string("invalid HTTP header name");
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  extra.find(c) != std::string_view::npos;
        if (!ok) return std::string("invalid HTTP header name");
    }
    return std::nullopt;
}

std::optional<std::string> check_header_value(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return std::string("failed to parse header value");
    return std::nullopt;
}

} // namespace quvix::network
