/*
 * Checks MCP servers by running the initialize handshake over stdio, streamable HTTP or SSE and
 * reduces each outcome to connected, authRequired or failed. A batch owns one detached thread,
 * which starts check threads, takes their results from a shared mailbox and is the one place that
 * calls the result channel. Each check thread first takes a process-wide permit, then gets its
 * deadline, then probes over the transport its definition selects. Cancellation travels through
 * shared atomic flags that checks poll, while the batch thread is woken through its condition
 * variable. Detached threads hold shared ownership of what they touch, because they can outlive
 * the function that started them.
 */
#include "services/mcp_connectivity/probe.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "core/text/uuid.h"
#include "network/http_client.h"
#include "network/url.h"
#include "platform/process.h"
#include "services/mcp_connectivity/connection_spec.h"
#include "services/mcp_connectivity/probe_transports.h"

namespace quvix::services::mcp_connectivity {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds the check threads of one batch. The permits bound checks across batches, so a second
// batch can start its threads and have them wait in acquire.
constexpr int kChecksPerBatch = 3;
// How often a waiting check looks at its abort signal.
constexpr milliseconds kPollStep{20};
// Compared with the unfinished line left in the buffer after the complete lines were cut off, not
// with the size of a chunk.
constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;
constexpr int kInitializeId = 0;

std::shared_ptr<spdlog::logger> probe_log() { return core::log::log_target("quvix_lib::services::mcp_connectivity"); }

Json initialize_request() {
    Json params = Json::object();
    params["protocolVersion"] = "2025-03-26";
    params["capabilities"] = Json::object();
    params["clientInfo"] = Json{{"name", "tandro-connectivity"}, {"version", QUVIX_VERSION}};
    return Json{{"jsonrpc", "2.0"}, {"id", kInitializeId}, {"method", "initialize"}, {"params", std::move(params)}};
}

// Carries no id, so JSON-RPC expects no answer to it. It is sent only after initialize_answer has
// accepted the server's reply.
Json initialized_notification() { return Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}; }

// The answer to our initialize request among the messages a server sends: none for any
// other message (its own requests, notifications, log lines).
std::optional<Result<void>> initialize_answer(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    auto id = message.find("id");
    // The integer test comes first so that get never runs on another type. An id of "0" or 0.0
    // does not match, only the integer 0.
    if (id == message.end() || !id->is_number_integer() || id->get<long long>() != kInitializeId) return std::nullopt;
    // Each side numbers its own requests, so a request from the server may also carry id 0; the
    // method key tells it apart from our answer.
    if (message.contains("method")) return std::nullopt;
    // The presence of the key decides, before the result is looked at: an answer with both counts
    // as failed.
    if (auto error = message.find("error"); error != message.end())
        return Result<void>(AppError::message("MCP initialize failed: " + to_json_compact(*error)));
    auto result = message.find("result");
    // Only the shape of the result is checked. The protocol version and capabilities inside it are
    // not compared with anything.
    if (result == message.end() || !result->is_object())
        return Result<void>(AppError::message("MCP initialize answer without a result"));
    return Result<void>();
}

// A status takes precedence over the text: status 503 gives "MCP transport error: HTTP 503" and
// the text is dropped.
AppError transport_failure(const ProbeTransportError& error) {
    if (error.status) return AppError::message(fmt::format("MCP transport error: HTTP {}", *error.status));
    return AppError::message("MCP transport error: " + error.text);
}

// run_connectivity_check compares a failure's text with this one to recognise a stopped check, so
// no other failure may use the same wording.
constexpr std::string_view kCheckStopped = "MCP check stopped";

AppError stopped_error() { return AppError::message(std::string(kCheckStopped)); }

// ---- stdio -----------------------------------------------------------------------------

// Sole owner of a stdio server's process: releasing it ends the server and everything it
// started.
class ProbeChildGuard {
  public:
    explicit ProbeChildGuard(std::unique_ptr<platform::PipedChild> child) : m_child(std::move(child)) {}
    // Runs on each way out of probe_stdio, the early TRY returns included, and therefore before
    // run_connectivity_check releases the permit.
    ~ProbeChildGuard() {
        if (m_child) m_child->kill_tree();
    }
    // With copying deleted and no move declared, a guard cannot be handed on, so one guard ends
    // one process tree exactly once.
    ProbeChildGuard(const ProbeChildGuard&) = delete;
    ProbeChildGuard& operator=(const ProbeChildGuard&) = delete;
    platform::PipedChild& operator*() { return *m_child; }

  private:
    std::unique_ptr<platform::PipedChild> m_child;
};

// Starts the server, writes the initialize request and reads its output in short slices until a
// line answers it. The process lives only as long as this call.
Result<void> probe_stdio(const ConnectionSpec& spec, const ProbeControl& control) {
    if (!spec.command || core::text::is_blank(*spec.command)) return AppError::message("Missing MCP command");
    platform::SpawnOptions options;
    // The server's own env serves both the program search and the child, so a PATH set in the
    // definition counts for both.
    options.program = core::text::path_from_text(resolve_stdio_command(*spec.command, spec.env));
    options.args = spec.args;
    options.env_set = spec.env;
    if (spec.cwd && !spec.cwd->empty()) options.cwd = core::text::path_from_text(*spec.cwd);
    // Worked out from the time left at this moment, so it has to follow the setting of the
    // deadline in run_connectivity_check.
    options.cpu_limit = stdio_check_cpu_limit(control);
    ProbeChildGuard child(TRY(platform::spawn_piped_process(options)));
    TRY_VOID(check_probe_child_pipes(*child));

    // The newline ends the message, since stdio framing is one JSON text per line; the compact
    // form has no line breaks of its own.
    TRY_VOID((*child).write_input(to_json_compact(initialize_request()) + "\n"));
    std::string pending;
    for (;;) {
        if (control.stopped()) return stopped_error();
        // The wait never passes the deadline: with 7 ms left it is 7 ms, not 20. Only a missing
        // chunk means closed output; an empty one sends the loop round again to look at the stop
        // conditions.
        auto chunk = (*child).read_output(std::min(kPollStep, control.remaining()));
        if (!chunk) return AppError::message("MCP server closed its output");
        pending += *chunk;
        // The complete lines are taken by position and the buffer is cut once per chunk: a
        // server flooding short lines must cost time in proportion to what it writes.
        std::size_t start = 0;
        // With "log\n{\"id\"" in the buffer, the newline is found at 3, start becomes 4 and the
        // search ends. The erase below then leaves {"id" to be completed by the next chunk. The
        // step to the next line also runs on each continue.
        for (std::size_t newline; (newline = pending.find('\n', start)) != std::string::npos; start = newline + 1) {
            std::string_view line = core::text::trim_ascii(std::string_view(pending).substr(start, newline - start));
            // Every message of the protocol is an object; other lines are a server's stray output.
            if (line.empty() || line.front() != '{') continue;
            auto message = parse_json(line);
            if (!message) continue;
            if (auto answer = initialize_answer(*message)) {
                if (!*answer) return *answer;
                TRY_VOID((*child).write_input(to_json_compact(initialized_notification()) + "\n"));
                return {};
            }
        }
        // Must stay after the loop: line is a view into pending and would dangle if the buffer
        // were cut while lines are still being read.
        pending.erase(0, start);
        if (pending.size() > kMaxLineBytes) return AppError::message("MCP message too large");
    }
}

// ---- HTTP ------------------------------------------------------------------------------

Result<ProbeHttp> probe_http(const ConnectionSpec& spec, const std::shared_ptr<std::atomic<bool>>& auth_required,
                             const ProbeControl& control) {
    // Headers are checked before the client is built, so one bad name or value fails the check
    // without a request being sent.
    network::HeaderList headers;
    for (const auto& [name, value] : spec.headers) {
        if (auto problem = network::check_header_name(name))
            return AppError::message("invalid header name: " + *problem);
        if (auto problem = network::check_header_value(value))
            return AppError::message("invalid header value: " + *problem);
        headers.emplace_back(name, value);
    }
    network::ClientOptions options;
    options.proxy_mode = network::ProxyMode::Direct;
    options.redirects = network::RedirectPolicy::Never;
    options.connect_timeout = milliseconds(30'000);
    // The remaining time is held between 1 ms and 30 s: 12,000 ms stays 12,000, a check without a
    // deadline gets 30,000 and a spent one gets 1 instead of 0. It is computed once and does not
    // shrink as the handshake proceeds, which is one reason run_connectivity_check looks at the
    // deadline again afterwards.
    options.total_timeout = std::clamp(control.remaining(), milliseconds(1), milliseconds(30'000));
    options.max_idle_handles = 1;
    auto client = TRY(network::HttpClient::build(options));
    // Only the cancellation flag is passed on; the deadline reaches the HTTP requests through the
    // total timeout above.
    return ProbeHttp{std::move(client), std::move(headers), auth_required, control.abort};
}

// Ends a streamable-HTTP session without holding up the check.
void end_session_in_background(UnauthorizedAwareClient client, std::string url, std::string session_id) {
    // The thread owns its client, URL and session id, because the check returns without waiting.
    // Neither the permits nor the running-batch count covers it, so the outcome is only logged.
    std::thread([client = std::move(client), url = std::move(url), session_id = std::move(session_id)] {
        auto ended = client.end_session(url, session_id, std::nullopt);
        if (ended)
            probe_log()->info("delete session success: {}", session_id);
        else
            probe_log()->error("fail to delete session: {}", ended.error().status
                                                                 ? network::format_status(*ended.error().status)
                                                                 : ended.error().text);
    }).detach();
}

// Posts initialize, takes the answer from either an event stream or a single message, confirms it
// with the notification and then ends the session if the server gave one.
Result<void> probe_streamable_http(const std::string& url, ProbeHttp http) {
    // The session end runs after the check, so it must not inherit the check's abort signal.
    ProbeHttp for_end = http;
    for_end.abort = nullptr;
    UnauthorizedAwareClient client(std::move(http));
    std::optional<Result<void>> answer;
    // Returning true keeps the stream open, false ends it. A notification that arrives before the
    // answer leaves answer empty and reading goes on; the first real answer, success or error,
    // stops it.
    auto on_event = [&](const StreamEvent& event) {
        if (event.event != "message") return true;
        auto message = parse_json(event.data);
        if (!message) return true;
        answer = initialize_answer(*message);
        return !answer.has_value();
    };
    auto posted = client.post_mcp_message(url, initialize_request(), std::nullopt, std::nullopt, on_event);
    if (!posted) return transport_failure(posted.error());
    // A server may reply with one plain message instead of a stream; on_event is then not the
    // source of the answer, so it is read here.
    if (posted->kind == PostAnswer::Kind::Message) answer = initialize_answer(*posted->message);
    if (!answer) return AppError::message("MCP server gave no answer to initialize");
    TRY_VOID(*answer);
    auto session = posted->session_id;
    // The session id from the first reply goes along, so the server can match the notification to
    // its session. Nothing in the reply's events matters, hence the callback that stops at once.
    auto notified = client.post_mcp_message(url, initialized_notification(), session, std::nullopt,
                                            [](const StreamEvent&) { return false; });
    if (!notified) return transport_failure(notified.error());
    if (session) end_session_in_background(UnauthorizedAwareClient(std::move(for_end)), url, *session);
    return {};
}

// The SSE server's events, gathered by the thread that holds its stream open.
struct SseInbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<StreamEvent> events;
    // Set under the mutex together with error, so a reader that sees the end also sees its cause.
    bool ended = false;
    // Stays empty when the stream closed without a transport failure; ended_error then reports a
    // plain end.
    std::optional<ProbeTransportError> error;
    std::shared_ptr<std::atomic<bool>> close = std::make_shared<std::atomic<bool>>(false);
};

// Waits for the next event; none once the stream has ended or the check must stop.
std::optional<StreamEvent> next_event(SseInbox& inbox, const ProbeControl& control) {
    std::unique_lock lock(inbox.mutex);
    for (;;) {
        // Queued events are handed out before the end or a stop is considered, so a server that
        // sends its answer and closes at once still passes.
        if (!inbox.events.empty()) {
            auto event = std::move(inbox.events.front());
            inbox.events.pop_front();
            return event;
        }
        if (inbox.ended || control.stopped()) return std::nullopt;
        // Setting the abort flag or reaching the deadline does not signal this condition variable,
        // so the wait must be timed for either to be noticed.
        inbox.changed.wait_for(lock, kPollStep);
    }
}

// Requests go out by POST while answers arrive on the event stream, so the steps are strictly
// ordered: learn the endpoint, post initialize, wait for the answer in the inbox, post the
// notification.
Result<void> sse_handshake(const std::string& url, const SameOriginSseClient& client, SseInbox& inbox,
                           const ProbeControl& control) {
    // A stop is reported ahead of a stream error, which may be only its consequence. The mutex can
    // be taken here because next_event has already released it.
    auto ended_error = [&]() -> AppError {
        if (control.stopped()) return stopped_error();
        std::lock_guard lock(inbox.mutex);
        if (inbox.error) return transport_failure(*inbox.error);
        return AppError::message("MCP event stream ended");
    };
    std::optional<std::string> endpoint;
    while (!endpoint) {
        auto event = next_event(inbox, control);
        if (!event) return ended_error();
        // Until the endpoint is known there is nowhere to post, so other events received before it
        // are dropped.
        if (event->event == "endpoint") endpoint = sse_message_endpoint(url, event->data);
    }
    auto posted = client.post_mcp_message(*endpoint, initialize_request(), std::nullopt);
    if (!posted) return transport_failure(posted.error());
    for (;;) {
        auto event = next_event(inbox, control);
        if (!event) return ended_error();
        if (event->event != "message") continue;
        auto message = parse_json(event->data);
        if (!message) continue;
        if (auto answer = initialize_answer(*message)) {
            TRY_VOID(*answer);
            break;
        }
    }
    auto notified = client.post_mcp_message(*endpoint, initialized_notification(), std::nullopt);
    if (!notified) return transport_failure(notified.error());
    return {};
}

Result<void> probe_sse(const std::string& url, ProbeHttp http, const ProbeControl& control) {
    if (auto parsed = network::parse_url(url); !parsed) return AppError::message("invalid MCP URL: " + parsed.error());
    // Shared with the stream thread, which is detached and may still write here after this
    // function has returned.
    auto inbox = std::make_shared<SseInbox>();
    // The stream's request stops when the check is done with it or the check is stopped.
    auto stream_abort = std::make_shared<std::atomic<bool>>(false);
    // The stream gets its own flag. Ending it through the check's flag would make a successful
    // check look cancelled, as run_connectivity_check tests that flag after the probe.
    ProbeHttp stream_http = http;
    stream_http.abort = stream_abort;
    SameOriginSseClient client(url, std::move(http));
    SameOriginSseClient stream_client(url, std::move(stream_http));
    // The outer captures are by value so the thread depends on nothing in this frame. The inner
    // by-reference capture refers to those copies, which live as long as the call that uses them.
    std::thread([inbox, stream_client = std::move(stream_client), url, stream_abort] {
        auto opened = stream_client.open_event_stream(url, std::nullopt, std::nullopt, [&](const StreamEvent& event) {
            std::lock_guard lock(inbox->mutex);
            inbox->events.push_back(event);
            inbox->changed.notify_all();
            return !stream_abort->load();
        });
        std::lock_guard lock(inbox->mutex);
        if (!opened) inbox->error = opened.error();
        inbox->ended = true;
        inbox->changed.notify_all();
    }).detach();
    auto result = sse_handshake(url, client, *inbox, control);
    // Abandons the stream; its thread ends on its own once the request notices.
    stream_abort->store(true);
    return result;
}

// ---- permits and the batch registry ----------------------------------------------------

} // namespace

namespace detail {

bool ProbePermits::acquire(const ProbeControl& control) {
    std::unique_lock lock(m_mutex);
    // Read under the lock: a check either holds its permit before the exit begins (and is
    // waited for) or never gets one.
    if (m_ending.load()) return false;
    // The waiting loop looks at the abort flag and at the exit, not at the deadline:
    // run_connectivity_check starts its time limit only after the permit, so queueing does not use
    // it up.
    if (m_free == 0) {
        ++m_waiting;
        while (m_free == 0) {
            if (control.abort->load() || m_ending.load()) {
                --m_waiting;
                return false;
            }
            // Timed because a cancelled check's flag is set without notifying this condition
            // variable.
            m_changed.wait_for(lock, kPollStep);
        }
        --m_waiting;
    }
    --m_free;
    // Permits held are the total minus the free ones: when m_free drops from 3 to 2, the peak
    // becomes at least 1.
    m_peak = std::max(m_peak, kProbePermits - m_free);
    return true;
}

// Must pair with one successful acquire. An extra release would lift m_free above kProbePermits,
// and the equality in wait_until_idle would no longer hold.
void ProbePermits::release() {
    std::lock_guard lock(m_mutex);
    ++m_free;
    m_changed.notify_all();
}

bool ProbePermits::wait_until_idle(Clock::time_point until) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_until(lock, until, [&] { return m_free == kProbePermits; });
}

// The flag is set under the mutex to be ordered against the first test in acquire. It is atomic
// because ending() reads it without the lock.
void ProbePermits::mark_ending() {
    std::lock_guard lock(m_mutex);
    m_ending.store(true);
    m_changed.notify_all();
}

// Process-wide and never destroyed: checks that outlive a cancelled batch still give
// their permit back to it.
ProbePermits& probe_permits() {
    static auto* permits = new ProbePermits();
    return *permits;
}

} // namespace detail

namespace {

using detail::probe_permits;

// The batch's mailbox: finished checks post here, the batch thread sends from here.
struct BatchState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Json> finished;
    // Tells the batch thread to stop. Checks do not watch this flag; run_batch passes the stop on
    // to the flag each of them has.
    std::shared_ptr<std::atomic<bool>> abort = std::make_shared<std::atomic<bool>>(false);
};

// Maps ids to running batches so that they can be cancelled. Removal is the hand-over: whichever
// of the batch's end, a cancel or the exit comes first takes the entry, and later callers find
// none.
class BatchRegistry {
  public:
    void insert(const std::string& id, std::shared_ptr<BatchState> batch) {
        std::lock_guard lock(m_mutex);
        m_batches[id] = std::move(batch);
    }
    std::shared_ptr<BatchState> remove(std::string_view id) {
        std::lock_guard lock(m_mutex);
        auto it = m_batches.find(id);
        if (it == m_batches.end()) return nullptr;
        auto batch = std::move(it->second);
        m_batches.erase(it);
        return batch;
    }

    // Returns the batches instead of aborting them here, so a batch's mutex is not taken while the
    // registry's is held.
    std::vector<std::shared_ptr<BatchState>> remove_all() {
        std::lock_guard lock(m_mutex);
        std::vector<std::shared_ptr<BatchState>> all;
        for (auto& [id, batch] : m_batches) all.push_back(std::move(batch));
        m_batches.clear();
        return all;
    }

  private:
    std::mutex m_mutex;
    // The transparent comparator lets remove look up a string_view without building a string.
    std::map<std::string, std::shared_ptr<BatchState>, std::less<>> m_batches;
};

// Batch threads still running: at exit the program waits for them, as they send through
// the page's channel, which does not outlive the program's event hub.
class RunningBatches {
  public:
    void enter() {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    void leave() {
        std::lock_guard lock(m_mutex);
        --m_count;
        m_changed.notify_all();
    }
    bool wait_until_none(Clock::time_point until) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_until(lock, until, [&] { return m_count == 0; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// Never destroyed, because a detached batch thread may still call leave while the program is
// shutting down.
RunningBatches& running_batches() {
    static auto* batches = new RunningBatches();
    return *batches;
}

// The flag must be set under the mutex: run_batch waits without a time limit, and a store between
// its test and its sleep would lose the wake-up.
void abort_batch(BatchState& batch) {
    std::lock_guard lock(batch.mutex);
    batch.abort->store(true);
    batch.changed.notify_all();
}

BatchRegistry& batch_registry() {
    static auto* registry = new BatchRegistry();
    return *registry;
}

// The id only has to be unique within this process.
std::string new_batch_id() { return core::text::unique_uuid_v4(); }

// Keeps up to three checks running and sends results in the order they finish, not in list order.
// With five servers the first three start, and each result taken makes room for the next until
// sent reaches 5. An empty list sends nothing and just leaves the registry.
void run_batch(const std::string& batch_id, std::vector<ProbeTarget> servers, const ResultChannel& channel,
               const std::shared_ptr<BatchState>& state) {
    std::size_t next = 0;
    std::size_t running = 0;
    std::size_t sent = 0;
    std::vector<std::shared_ptr<std::atomic<bool>>> check_aborts;
    auto stop_checks = [&] {
        for (const auto& abort : check_aborts) abort->store(true);
    };
    while (sent < servers.size()) {
        while (running < static_cast<std::size_t>(kChecksPerBatch) && next < servers.size()) {
            ProbeControl control;
            // Each check has its own flag, kept here so that stop_checks can reach it. Setting the
            // flag of a finished check has no effect.
            check_aborts.push_back(control.abort);
            auto target = std::move(servers[next++]);
            ++running;
            // The thread captures state as a shared pointer and its target by value, because after
            // a cancel it can outlive run_batch. Its late result then lands in a mailbox nobody
            // reads and goes away with the last owner.
            std::thread([state, control, target = std::move(target)] {
                std::string reason;
                auto status = run_connectivity_check(
                    target.spec, control, detail::connectivity_time_limit.get().value_or(milliseconds(30'000)),
                    &reason);
                std::lock_guard lock(state->mutex);
                state->finished.push_back(connectivity_result_json(target.id, status, reason));
                state->changed.notify_all();
            }).detach();
        }
        std::optional<Json> message;
        {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->abort->load() || !state->finished.empty(); });
            // Abort wins over results already waiting, so nothing more is sent after a cancel has
            // been seen.
            if (state->abort->load()) break;
            message = std::move(state->finished.front());
            state->finished.pop_front();
        }
        --running;
        ++sent;
        // Called without the mutex, so a slow channel does not block checks that want to post. A
        // false return ends the batch as a cancel would.
        if (!channel(*message)) break;
    }
    // Reached both after the last result and after a break; in the latter case it ends the checks
    // in progress.
    stop_checks();
    // Does nothing when a cancel or the exit has already taken the entry.
    batch_registry().remove(batch_id);
}

} // namespace

// Never negative. A check without a deadline reports a day, 86,400,000 ms, so callers can clamp a
// finite number. Fractions of a millisecond are cut, so 0 can come slightly before the deadline.
std::chrono::milliseconds ProbeControl::remaining() const {
    auto now = Clock::now();
    if (now >= deadline) return milliseconds(0);
    if (deadline == Clock::time_point::max()) return milliseconds(24LL * 3600 * 1000);
    return std::chrono::duration_cast<milliseconds>(deadline - now);
}

std::optional<std::chrono::seconds> stdio_check_cpu_limit(const ProbeControl& control) {
    if (control.deadline == Clock::time_point::max()) return std::nullopt;
    // A server answers initialize with a fraction of a core: a third of the wait, rounded
    // up, leaves room for a slow start (a package runner unpacking) and stops a busy loop
    // long before the check's end.
    constexpr std::int64_t kShareMs = 3 * 1000;
    const std::int64_t ms = control.remaining().count();
    // Rounds up with a floor of one second: 30,000 ms gives 32,999 / 3,000 = 10 s, 10,000 ms gives
    // 4 s, and 0 ms gives 0, raised to 1.
    return std::chrono::seconds(std::max<std::int64_t>(1, (ms + kShareMs - 1) / kShareMs));
}

Result<void> check_probe_child_pipes(const platform::PipedChild& child) {
    if (!child.has_output_pipe()) return AppError::message("Missing MCP stdout");
    if (!child.has_input_pipe()) return AppError::message("Missing MCP stdin");
    return {};
}

std::string_view connectivity_status_name(McpConnectivityStatus status) {
    switch (status) {
    case McpConnectivityStatus::Connected:
        return "connected";
    case McpConnectivityStatus::AuthRequired:
        return "authRequired";
    case McpConnectivityStatus::Failed:
        break;
    }
    return "failed";
}

Json connectivity_result_json(std::string_view server_id, McpConnectivityStatus status, std::string_view reason) {
    Json out = Json::object();
    out["serverId"] = server_id;
    out["status"] = connectivity_status_name(status);
    // A reason passed with another status is dropped, and a failure without a known cause has no
    // message key at all.
    if (status == McpConnectivityStatus::Failed && !reason.empty()) out["message"] = reason;
    return out;
}

// Reads the definition, picks the transport and runs its probe. A stdio server needs no URL and
// never touches auth_required, which only the HTTP clients receive.
Result<void> probe_mcp_server(const Json& spec, const std::shared_ptr<std::atomic<bool>>& auth_required,
                              const ProbeControl& control) {
    auto connection = TRY(read_probe_spec(spec));
    auto transport = TRY(probe_transport(connection));
    if (transport == ProbeTransport::Stdio) return probe_stdio(connection, control);
    if (!connection.url) return AppError::message("Missing MCP URL");
    auto http = TRY(probe_http(connection, auth_required, control));
    if (transport == ProbeTransport::Http) return probe_streamable_http(*connection.url, std::move(http));
    return probe_sse(*connection.url, std::move(http), control);
}

McpConnectivityStatus run_connectivity_check(const Json& spec, const ProbeControl& control, milliseconds time_limit,
                                             std::string* reason) {
    auto& permits = probe_permits();
    // Here reason stays untouched, so a check that never got its permit reports failed without a
    // message.
    if (!permits.acquire(control)) return McpConnectivityStatus::Failed;
    ProbeControl limited = control;
    // The limit starts only now that the permit is held. An earlier deadline from the caller is
    // kept, and the copy shares the caller's abort flag, so a cancel still reaches the probe.
    limited.deadline = std::min(control.deadline, Clock::now() + time_limit);
    auto auth_required = std::make_shared<std::atomic<bool>>(false);
    auto probed = probe_mcp_server(spec, auth_required, limited);
    // Follows the probe's return, when a stdio server's guard has already ended its process tree;
    // the exit relies on this order when it waits for all permits.
    permits.release();
    // A handshake that completed only after the deadline or a cancel does not count as connected.
    if (probed && !limited.stopped()) return McpConnectivityStatus::Connected;
    // Comes before the reason is written: a refusal also ends the probe with an error, and would
    // otherwise show as a plain failure.
    if (auth_required->load()) return McpConnectivityStatus::AuthRequired;
    if (reason) {
        // The transport's own failure names its cause (an HTTP time-out included); a check that
        // its limit stopped (a stdio server still starting on a busy machine, say) or a
        // handshake that finished only after it says the limit, which the page words as a
        // time-out.
        const bool stopped_at_limit = !probed && !control.abort->load() && Clock::now() >= limited.deadline &&
                                      probed.error().display() == kCheckStopped;
        if (!probed && !stopped_at_limit)
            *reason = probed.error().display();
        else if (!control.abort->load())
            *reason = time_limit >= std::chrono::seconds(1)
                          ? fmt::format("No answer within {} s", time_limit.count() / 1000)
                          : fmt::format("No answer within {} ms", time_limit.count());
    }
    return McpConnectivityStatus::Failed;
}

std::string start_mcp_connectivity_batch(std::vector<ProbeTarget> servers, ResultChannel channel) {
    auto batch_id = new_batch_id();
    auto state = std::make_shared<BatchState>();
    // Registered before the thread starts, so run_batch finds its entry to remove, and before the
    // exit test below. A batch inserted too late for the exit's remove_all therefore sees the
    // ending mark and aborts itself.
    batch_registry().insert(batch_id, state);
    // Counted here and not in the new thread, so a wait that begins before that thread runs still
    // includes it.
    running_batches().enter();
    // Begun after the exit started: it ends at once without sending.
    if (connectivity_checks_ending()) abort_batch(*state);
    std::thread([batch_id, servers = std::move(servers), channel = std::move(channel), state]() mutable {
        run_batch(batch_id, std::move(servers), channel, state);
        running_batches().leave();
    }).detach();
    return batch_id;
}

void cancel_mcp_connectivity_batch(std::string_view batch_id) {
    // Taking the entry out first makes a second cancel, or one after the batch ended, a no-op.
    auto batch = batch_registry().remove(batch_id);
    if (!batch) return;
    abort_batch(*batch);
}

bool connectivity_checks_ending() { return probe_permits().ending(); }

bool end_all_connectivity_checks(milliseconds limit) {
    // One point in time serves both waits, so together they keep to the limit: of 5 s, checks that
    // need 4 s leave 1 s for the batches.
    const auto until = Clock::now() + limit;
    // Must precede remove_all. In the other order a batch could be registered after the sweep and
    // still find no ending mark.
    probe_permits().mark_ending();
    for (const auto& batch : batch_registry().remove_all()) abort_batch(*batch);
    // A check gives its permit back only after its process tree is gone.
    const bool checks_ended = probe_permits().wait_until_idle(until);
    // Runs even when the checks did not end in time, so the batch threads still get whatever time
    // is left.
    const bool batches_ended = detail::wait_until_batches_end(until);
    return checks_ended && batches_ended;
}

bool detail::wait_until_batches_end(Clock::time_point until) { return running_batches().wait_until_none(until); }

namespace detail {
// While this is unset, run_batch uses 30,000 ms. It is read as each check thread starts, so a
// change applies to checks started later.
core::OverrideCell<milliseconds> connectivity_time_limit;
} // namespace detail

} // namespace quvix::services::mcp_connectivity
