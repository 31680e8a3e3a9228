#include "services/quvix_console/console_client.h"

#include <map>
#include <mutex>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "network/content_encoding.h"
#include "network/endpoints.h"
#include "network/shared_client.h"
#include "services/quvix_console/console_reply.h"

namespace quvix::services::quvix_console {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kConsoleLogTarget = "quvix_lib::commands::quvix_account";
constexpr int kReadAttempts = 3;
// A console reply is a page of records; 5,000 keys stay far below this.
constexpr std::uint64_t kMaxConsoleReplyBytes = 64ull << 20;

constexpr const char* kTimeoutText = "Quvix 控制台响应超时，已自动重试，请稍后刷新";
constexpr const char* kConnectText = "暂时无法连接 Quvix 控制台，已自动重试，请检查网络后刷新";
constexpr const char* kBadBodyText = "Quvix 控制台返回内容异常，请稍后刷新";
constexpr const char* kExpiredText = "Quvix 登录已过期，请重新登录";
constexpr const char* kUnconfirmedWriteText = "Quvix 请求结果未确认，请刷新访问凭证后再重试";
constexpr const char* kUnconfirmedCreateText = "Quvix 请求结果未确认，请先刷新 Key 列表，确认未创建后再重试";

using detail::console_cooldowns;
using detail::console_hook_cell;

std::mutex& quvix_session_refresh_lock() {
    static std::mutex lock;
    return lock;
}

std::string cooldown_key(const StoredQuvixSession& session) { return quvix_console_base_url() + ":" + session.email; }

AppError console_failure(std::string text) { return AppError::message(std::move(text)); }

std::shared_ptr<spdlog::logger> console_log() { return core::log::log_target(kConsoleLogTarget); }

std::string transport_text(const network::TransportError& e) { return e.message; }

network::HttpRequest console_request(std::string method, std::string url, const QuvixConsoleHooks& hooks) {
    network::HttpRequest req;
    req.method = std::move(method);
    req.url = std::move(url);
    req.timeout = hooks.attempt_timeout;
    req.max_body_bytes = kMaxConsoleReplyBytes;
    // A redirect would carry the bearer token to wherever the console points.
    req.redirects = network::RedirectPolicy::Never;
    return req;
}

bool wants_no_cache(std::string_view path) {
    return path == "/api/pricing" || path.starts_with("/api/user/self/groups") || path.starts_with("/api/log/self?");
}

std::optional<Json> parse_body(std::string_view body) {
    auto parsed = parse_json(body);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

} // namespace

QuvixConsoleHooks detail::default_console_hooks() {
    QuvixConsoleHooks h;
    h.http = [] { return network::get_shared_http_client(); };
    h.now = [] { return SteadyClock::now(); };
    h.wall_now = [] { return std::chrono::system_clock::now(); };
    h.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return h;
}

detail::ConsoleHookCell& detail::console_hook_cell() {
    static ConsoleHookCell cell;
    return cell;
}

detail::ConsoleCooldowns& detail::console_cooldowns() {
    static ConsoleCooldowns map;
    return map;
}

QuvixConsoleHooks quvix_console_hooks() {
    std::lock_guard lock(console_hook_cell().mutex);
    return console_hook_cell().hooks;
}

network::HttpResult<QuvixConsoleExchange>
exchange_with_quvix_console(const network::HttpRequest& request,
                            const std::function<bool(const network::HttpResponse&)>& wants_body) {
    std::optional<network::HttpResponse> head;
    network::StreamHandler handler;
    handler.on_head = [&](const network::HttpResponse& h) {
        head = h;
        return !wants_body || wants_body(h);
    };
    auto sent = quvix_console_hooks().http().send_streaming(request, handler);
    if (sent) return QuvixConsoleExchange{std::move(*sent), std::nullopt};
    if (!head) return std::unexpected(std::move(sent.error()));
    return QuvixConsoleExchange{std::move(*head), sent.error().message};
}

std::string quvix_console_base_url() { return network::vendor_endpoints().quvix_console_base; }

Result<std::string> quvix_console_url(std::string_view path) {
    if (!path.starts_with('/'))
        return std::unexpected(console_failure(fmt::format("无效的 Quvix 控制台路径: {}", path)));
    for (char c : path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\')
            return std::unexpected(console_failure("无效的 Quvix 控制台路径"));
    return quvix_console_base_url() + std::string(path);
}

std::optional<std::string> format_quvix_rate_limit_message(const StoredQuvixSession& session) {
    const auto now = quvix_console_hooks().now();
    const std::string key = cooldown_key(session);
    auto& map = console_cooldowns();
    std::lock_guard lock(map.mutex);
    std::erase_if(map.deadlines, [&](const auto& entry) { return entry.second <= now; });
    auto it = map.deadlines.find(key);
    if (it == map.deadlines.end()) return std::nullopt;
    const auto remaining = std::chrono::duration_cast<std::chrono::seconds>(it->second - now).count();
    return fmt::format("Quvix 请求过于频繁，请在 {} 秒后重试", remaining + 1);
}

std::optional<std::string> quvix_rate_limit_error(const StoredQuvixSession& session,
                                                  const network::HttpResponse& reply) {
    if (reply.status != 429) return std::nullopt;
    const auto hooks = quvix_console_hooks();
    std::optional<std::chrono::milliseconds> delay;
    if (auto header = reply.header("Retry-After")) delay = parse_retry_after_delay(*header, hooks.wall_now());
    const std::chrono::milliseconds cooldown = std::max(delay.value_or(60s), std::chrono::milliseconds(30s));
    // A Retry-After beyond what the clock can count waits to the clock's end, not to an
    // instant that wrapped around into the past.
    const auto now = hooks.now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::time_point::max() - now);
    const auto deadline = cooldown < room ? now + cooldown : SteadyClock::time_point::max();
    {
        auto& map = console_cooldowns();
        std::lock_guard lock(map.mutex);
        auto [it, inserted] = map.deadlines.emplace(cooldown_key(session), deadline);
        if (!inserted) it->second = std::max(it->second, deadline);
    }
    return fmt::format("Quvix 请求过于频繁，请在 {} 秒后重试",
                       std::chrono::duration_cast<std::chrono::seconds>(cooldown).count());
}

bool is_retryable_send_error(const network::TransportError& error) {
    // Once the program is stopping every request fails at once: trying again only holds the exit up.
    if (network::transfers_stopped()) return false;
    using K = network::TransportErrorKind;
    switch (error.kind) {
    case K::Timeout:
    case K::Connect:
    case K::Tls: // the handshake is part of connecting
        return true;
    case K::Other:
        // The transport's own failures while sending or receiving; an abort is the caller's.
        return error.message != "aborted";
    default:
        // A request that could not be built; a body too large or undecodable is a reply's body
        // that could not be read, which the reader judges, not the send.
        return false;
    }
}

std::chrono::milliseconds console_retry_delay(std::uint16_t, int attempt_index) {
    return attempt_index == 0 ? 250ms : 750ms;
}

namespace {

void sleep_before_console_retry(const QuvixConsoleHooks& hooks, int attempt_index) {
    if (attempt_index == 0)
        hooks.sleep(250ms);
    else if (attempt_index == 1)
        hooks.sleep(750ms);
}

} // namespace

namespace {

// How a read takes a reply's body. `read(body)`: whether the body is JSON; then `failure`: the
// message to show when the reply says it failed (its status included); `take`: the result.
struct ParsedConsoleBody {
    std::optional<Json> parsed;
    // Why the body is not JSON (the parser's text), or nothing.
    std::optional<std::string> read(std::uint16_t, const std::string& body) {
        auto json = parse_json(body);
        if (!json) {
            parsed.reset();
            return json.error().text();
        }
        parsed = std::move(*json);
        return std::nullopt;
    }
    std::optional<std::string> failure(std::uint16_t status) const {
        if (!console_response_failed(status, *parsed)) return std::nullopt;
        return extract_console_error_message(*parsed, console_status_failure_text(status));
    }
    Json take(network::HttpResponse&) { return std::move(*parsed); }
};

// The body handed back as its text: judged without a tree of values, which only a failed
// reply is parsed into, for its message. With a judge, a 2xx reply is judged by the caller's
// own reading of it.
struct ConsoleBodyText {
    const ConsoleReplyJudge* judge = nullptr;
    ConsoleReplyTextVerdict verdict;
    const std::string* body = nullptr;
    std::optional<std::string> read(std::uint16_t status, const std::string& text) {
        verdict = judge && status >= 200 && status <= 299 ? (*judge)(text) : judge_console_reply_text(text);
        body = &text;
        if (verdict.json) return std::nullopt;
        if (!verdict.error.empty()) return verdict.error;
        auto json = parse_json(text);
        return json ? std::string("the reply is not what the reader expected") : json.error().text();
    }
    std::optional<std::string> failure(std::uint16_t status) const {
        if (!verdict.failed && status >= 200 && status <= 299) return std::nullopt;
        const auto parsed = parse_body(*body);
        return extract_console_error_message(parsed ? *parsed : Json(), console_status_failure_text(status));
    }
    std::string take(network::HttpResponse& reply) { return std::move(reply.body); }
};

template <class Body>
auto read_console(const StoredQuvixSession& session, std::string_view path, Body& taken)
    -> Result<decltype(taken.take(std::declval<network::HttpResponse&>()))> {
    const auto hooks = quvix_console_hooks();
    const std::string url = TRY(quvix_console_url(path));
    std::string bearer = session.access_token;
    bool renewed = false;
    const auto log = console_log();
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        if (auto refusal = format_quvix_rate_limit_message(session)) return std::unexpected(console_failure(*refusal));
        auto req = console_request("GET", url, hooks);
        req.headers.emplace_back("Authorization", "Bearer " + bearer);
        if (wants_no_cache(path)) req.headers.emplace_back("Cache-Control", "no-cache");
        const bool last = attempt == kReadAttempts - 1;
        // A 429 ends the read and a server error before the last attempt is tried again: the
        // body of either is never read.
        auto sent = exchange_with_quvix_console(req, [last](const network::HttpResponse& head) {
            return head.status != 429 && (last || head.status < 500 || head.status > 599);
        });
        if (!sent) {
            const auto& err = sent.error();
            if (is_retryable_send_error(err) && attempt < kReadAttempts - 1) {
                log->warn("Quvix read request failed for {} (attempt {}/{}): {}", path, attempt + 1, kReadAttempts,
                          transport_text(err));
                sleep_before_console_retry(hooks, attempt);
                continue;
            }
            log->warn("Quvix read request failed for {}: {}", path, transport_text(err));
            return std::unexpected(console_failure(err.is_timeout() ? kTimeoutText : kConnectText));
        }
        network::HttpResponse& reply = sent->reply;
        if (auto limited = quvix_rate_limit_error(session, reply)) return std::unexpected(console_failure(*limited));
        if (reply.status >= 500 && reply.status <= 599 && attempt < kReadAttempts - 1) {
            const auto pause = console_retry_delay(reply.status, attempt);
            log->warn("Quvix read request returned {} for {} (attempt {}/{}); retrying in {}",
                      network::format_status(reply.status), path, attempt + 1, kReadAttempts, pause);
            hooks.sleep(pause);
            continue;
        }
        // The status counts only once the body is read: a 401 whose body cannot be read is an
        // unreadable reply like any other.
        auto unreadable = std::move(sent->body_failure);
        if (!unreadable) unreadable = taken.read(reply.status, reply.body);
        if (unreadable) {
            if (attempt < kReadAttempts - 1 && !network::transfers_stopped()) {
                log->warn("Quvix response body failed for {} (attempt {}/{}): {}", path, attempt + 1, kReadAttempts,
                          *unreadable);
                sleep_before_console_retry(hooks, attempt);
                continue;
            }
            log->warn("Quvix response body failed for {}: {}", path, *unreadable);
            return std::unexpected(console_failure(kBadBodyText));
        }
        if (reply.status == 401) {
            if (renewed) {
                clear_expired_quvix_session();
                return std::unexpected(console_failure(kExpiredText));
            }
            auto fresh = TRY(refresh_quvix_session(bearer));
            bearer = fresh.access_token;
            renewed = true;
            if (attempt == kReadAttempts - 1)
                return std::unexpected(console_failure("暂时无法连接 Quvix 控制台，请稍后刷新"));
            continue;
        }
        if (auto failed = taken.failure(reply.status)) return std::unexpected(console_failure(std::move(*failed)));
        return taken.take(reply);
    }
    return std::unexpected(console_failure("暂时无法连接 Quvix 控制台，请稍后刷新"));
}

} // namespace

Result<Json> send_quvix_console_request(const StoredQuvixSession& session, std::string_view path) {
    ParsedConsoleBody body;
    return read_console(session, path, body);
}

Result<void> send_quvix_console_request_judged(const StoredQuvixSession& session, std::string_view path,
                                               const ConsoleReplyJudge& judge) {
    ConsoleBodyText body;
    body.judge = &judge;
    TRY_VOID(read_console(session, path, body));
    return {};
}

namespace {

// PassThrough: a change the console page asked for, whose reply the page reads as it came:
// a body that is not JSON, an empty one included, is a reply the page cannot use.
enum class WriteKind : std::uint8_t { Plain, KeyCreation, PassThrough };

Result<Json> send_console_write_once(const StoredQuvixSession& session, std::string_view method, std::string_view path,
                                     const std::optional<Json>& body, WriteKind kind,
                                     const network::HeaderList& extra_headers = {}) {
    const auto hooks = quvix_console_hooks();
    const std::string url = TRY(quvix_console_url(path));
    const char* lost_text = kind == WriteKind::KeyCreation ? kUnconfirmedCreateText : kUnconfirmedWriteText;
    std::string bearer = session.access_token;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto refusal = format_quvix_rate_limit_message(session)) return std::unexpected(console_failure(*refusal));
        auto req = console_request(std::string(method), url, hooks);
        // Invariant 2: a connection of its own, so nothing below this function sends it again.
        req.reuse = network::ConnectionReuse::FreshOnly;
        req.headers.emplace_back("Authorization", "Bearer " + bearer);
        req.headers.insert(req.headers.end(), extra_headers.begin(), extra_headers.end());
        if (body) {
            req.headers.emplace_back("Content-Type", "application/json");
            req.body = to_json_compact(*body);
        } else if (method != "GET" && method != "HEAD" && method != "DELETE") {
            // Content-Length 0: without it a server may wait for a body that never comes.
            req.body = std::string();
        }
        auto sent = hooks.http().send(req);
        if (!sent) {
            console_log()->warn("Quvix write request failed for {} {}: {}", method, path, transport_text(sent.error()));
            return std::unexpected(console_failure(lost_text));
        }
        const network::HttpResponse& reply = *sent;
        if (auto limited = quvix_rate_limit_error(session, reply)) return std::unexpected(console_failure(*limited));
        std::optional<Json> parsed;
        if (kind == WriteKind::KeyCreation) {
            parsed = parse_body(reply.body);
            if (!parsed) return std::unexpected(console_failure(lost_text));
        } else if (kind == WriteKind::PassThrough) {
            parsed = parse_body(reply.body);
            if (!parsed) return std::unexpected(console_failure(kBadBodyText));
        } else if (reply.body.empty()) {
            parsed = Json::object();
        } else {
            parsed = parse_body(reply.body);
            if (!parsed) return std::unexpected(console_failure("Quvix 控制台返回内容异常，请刷新访问凭证"));
        }
        if (reply.status == 401) {
            if (attempt == 1) {
                clear_expired_quvix_session();
                return std::unexpected(console_failure(kExpiredText));
            }
            auto fresh = TRY(refresh_quvix_session(bearer));
            bearer = fresh.access_token;
            continue;
        }
        if (console_response_failed(reply.status, *parsed))
            return std::unexpected(
                console_failure(extract_console_error_message(*parsed, console_status_failure_text(reply.status))));
        return std::move(*parsed);
    }
    return std::unexpected(console_failure(kExpiredText));
}

} // namespace

Result<Json> send_quvix_console_write(const StoredQuvixSession& session, std::string_view method, std::string_view path,
                                      const std::optional<Json>& body) {
    return send_console_write_once(session, method, path, body, WriteKind::Plain);
}

Result<Json> create_quvix_console_key_confirmed(const StoredQuvixSession& session, std::string_view path,
                                                const Json& body) {
    return send_console_write_once(session, "POST", path, body, WriteKind::KeyCreation);
}

namespace {

// The page's headers: the console checks where a call comes from.
network::HeaderList pass_through_page_headers() {
    const std::string base = quvix_console_base_url();
    return {{"Origin", base}, {"Referer", base + "/"}};
}

// The monitor body as it came (at most the cap), its codings undone within the same cap.
std::optional<std::string> decoded_monitor_body(const network::HttpResponse& reply) {
    const auto coding = network::read_content_encoding_header(reply.headers);
    if (!coding) return reply.body;
    auto decoded = network::decode_response_body(*coding, reply.body, kMaxPassThroughMonitorBytes);
    if (!decoded) {
        console_log()->warn("Quvix response body failed for {}: {}", kPassThroughMonitorPath, decoded.error().text());
        return std::nullopt;
    }
    // A coding the decoder does not know: the bytes are used as they are.
    if (!*decoded) return reply.body;
    return std::move(**decoded);
}

// A page read through the pass-through: two attempts, the second only after a renewal.
Result<Json> send_pass_through_read(const StoredQuvixSession& session, std::string_view target,
                                    const std::optional<Json>& body, bool monitor) {
    const auto hooks = quvix_console_hooks();
    const std::string url = TRY(quvix_console_url(target));
    std::string bearer = session.access_token;
    const auto log = console_log();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto refusal = format_quvix_rate_limit_message(session)) return std::unexpected(console_failure(*refusal));
        auto req = console_request("GET", url, hooks);
        req.headers.emplace_back("Authorization", "Bearer " + bearer);
        auto page = pass_through_page_headers();
        req.headers.insert(req.headers.end(), page.begin(), page.end());
        if (monitor) {
            // Setting the header keeps the HTTP layer from decoding: the body arrives as sent
            // and its cap counts the bytes on the wire.
            req.headers.emplace_back("Accept-Encoding", "gzip");
            req.max_body_bytes = kMaxPassThroughMonitorBytes;
        }
        if (body) {
            req.headers.emplace_back("Content-Type", "application/json");
            req.body = to_json_compact(*body);
        }
        // A 429's body is never read; any other body that breaks off, passes its cap or cannot
        // be decoded is an unreadable reply, not a lost connection.
        auto sent =
            exchange_with_quvix_console(req, [](const network::HttpResponse& head) { return head.status != 429; });
        if (!sent) {
            const auto& err = sent.error();
            log->warn("Quvix read request failed for {}: {}", target, transport_text(err));
            return std::unexpected(console_failure(err.is_timeout() ? kTimeoutText : kConnectText));
        }
        const network::HttpResponse& reply = sent->reply;
        if (auto limited = quvix_rate_limit_error(session, reply)) return std::unexpected(console_failure(*limited));
        if (sent->body_failure) {
            log->warn("Quvix response body failed for {}: {}", target, *sent->body_failure);
            return std::unexpected(console_failure(kBadBodyText));
        }
        std::optional<Json> parsed;
        if (auto text = monitor ? decoded_monitor_body(reply) : std::optional<std::string>(reply.body))
            parsed = parse_body(*text);
        if (!parsed) {
            log->warn("Quvix response body failed for {}: {}", target, "the body is not JSON");
            return std::unexpected(console_failure(kBadBodyText));
        }
        if (reply.status == 401) {
            if (attempt == 1) {
                clear_expired_quvix_session();
                return std::unexpected(console_failure(kExpiredText));
            }
            auto fresh = TRY(refresh_quvix_session(bearer));
            bearer = fresh.access_token;
            continue;
        }
        if (console_response_failed(reply.status, *parsed))
            return std::unexpected(
                console_failure(extract_console_error_message(*parsed, console_status_failure_text(reply.status))));
        return std::move(*parsed);
    }
    return std::unexpected(console_failure(kExpiredText));
}

} // namespace

Result<Json> send_quvix_console_pass_through(const StoredQuvixSession& session, std::string_view method,
                                             std::string_view target, const std::optional<Json>& body) {
    if (method == "GET") {
        const bool monitor = target == "/api" + std::string(kPassThroughMonitorPath);
        return send_pass_through_read(session, target, body, monitor);
    }
    // A change asked for by the page (a redemption, a transfer) goes out once like every
    // other console write, so a lost reply is never repeated.
    return send_console_write_once(session, method, target, body, WriteKind::PassThrough, pass_through_page_headers());
}

Result<StoredQuvixSession> refresh_quvix_session(std::string_view stale_token) {
    std::lock_guard renewal(quvix_session_refresh_lock());
    auto stored = TRY(read_stored_quvix_session_task());
    if (!stored) return std::unexpected(console_failure(kExpiredText));
    if (stored->access_token != stale_token) return std::move(*stored);
    if (stored->personal_access_token) {
        clear_expired_quvix_session();
        return std::unexpected(console_failure("Quvix 访问令牌已失效，请重新连接"));
    }
    if (!stored->refresh_cookie) {
        clear_expired_quvix_session();
        return std::unexpected(console_failure(kExpiredText));
    }
    const auto hooks = quvix_console_hooks();
    const std::string base = quvix_console_base_url();
    const std::string url = TRY(quvix_console_url("/api/user/auth/refresh"));
    for (int round = 0; round < 2; ++round) {
        auto req = console_request("POST", url, hooks);
        // A renewal that is sent twice would spend the refresh cookie twice.
        req.reuse = network::ConnectionReuse::FreshOnly;
        req.headers.emplace_back("Cookie", *stored->refresh_cookie);
        req.headers.emplace_back("Origin", base);
        req.headers.emplace_back("Referer", base + "/");
        if (round == 0 && stored->session_id) req.headers.emplace_back("X-Auth-Session", *stored->session_id);
        req.body = std::string();
        auto exchanged = exchange_with_quvix_console(req);
        if (!exchanged)
            return std::unexpected(console_failure(exchanged.error().is_timeout() ? kTimeoutText : kConnectText));
        const network::HttpResponse* sent = &exchanged->reply;
        // A body that could not be read is no more a renewal than one that is not JSON.
        auto body = exchanged->body_failure ? std::nullopt : parse_body(sent->body);
        if (!body) return std::unexpected(console_failure("Quvix 会话续期响应异常，请重新登录"));
        if (round == 0 && sent->status == 409 &&
            find_first_string_by_keys(*body, {"code"}) == std::optional<std::string>("AUTH_SESSION_MISMATCH"))
            continue;
        if (sent->status == 401) {
            clear_expired_quvix_session();
            return std::unexpected(console_failure(kExpiredText));
        }
        if (console_response_failed(sent->status, *body))
            return std::unexpected(
                console_failure(extract_console_error_message(*body, "Quvix 会话续期失败，请重新登录")));
        auto fresh = TRY(build_quvix_session_from_reply(stored->email, *body, sent->headers, stored));
        // Stored only over the session it renewed: a sign-out while the console answered stays
        // a sign-out (the console refuses every token of the account at once, so a read still
        // in flight then renews).
        if (!TRY(save_renewed_quvix_session_task(fresh, stored->access_token))) {
            auto now = TRY(read_stored_quvix_session_task());
            if (!now) return std::unexpected(console_failure(kExpiredText));
            return std::move(*now);
        }
        return fresh;
    }
    return std::unexpected(console_failure("Quvix 会话续期失败，请重新登录"));
}

void clear_expired_quvix_session() {
    try {
        if (auto removed = delete_stored_quvix_session(); !removed)
            console_log()->warn("Failed to clear expired Quvix session: {}", removed.error().display());
    } catch (const std::exception& e) {
        console_log()->warn("Failed to join expired Quvix session cleanup: {}", e.what());
    }
}

} // namespace quvix::services::quvix_console
