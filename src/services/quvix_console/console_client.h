#pragma once
// The Quvix console's JSON API as the account features use it: authenticated reads with
// retries, writes sent exactly once, the per-account cool-down after a 429, and the renewal
// of an expired password session.
//
// Invariants:
//  1. A request goes only to the console base of the endpoint table followed by a path that
//     begins with "/": the session token never reaches another origin, and no console request
//     follows a redirect.
//  2. A read is sent at most three times; a write at most twice, and the second time only after
//     the console refused the first with 401 (so it was not carried out). A write rides on a
//     connection opened for it alone, so the HTTP layer cannot resend it either.
//  3. While an account's cool-down lasts nothing of that account is sent.
//  4. At most one renewal runs at a time; a request that waited for one finds the renewed token
//     stored and sends no renewal of its own.
//  5. Log lines carry the path, the attempt and the transport's text, never a token.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"
#include "network/http_client.h"
#include "services/quvix_console/console_reply.h"
#include "services/quvix_console/session_store.h"

namespace quvix::services::quvix_console {

// What the console client takes from its surroundings; tests replace them.
struct QuvixConsoleHooks {
    std::function<network::HttpClient()> http;                       // fetched anew per send
    std::function<std::chrono::steady_clock::time_point()> now;      // cool-down clock
    std::function<std::chrono::system_clock::time_point()> wall_now; // Retry-After dates
    std::function<void(std::chrono::milliseconds)> sleep;            // pauses between reads
    std::chrono::milliseconds attempt_timeout{10'000};
};

// A copy of the hooks in force (the defaults: the shared client, the system clocks).
QuvixConsoleHooks quvix_console_hooks();

// The console base of the endpoint table.
std::string quvix_console_base_url();
// The base followed by the path; a path that does not begin with "/" or holds a space or a
// control character is refused, so no path can change the host.
Result<std::string> quvix_console_url(std::string_view path);

// The refusal while the account's cool-down lasts.
std::optional<std::string> format_quvix_rate_limit_message(const StoredQuvixSession& session);
// For a 429: records the cool-down and gives its message; nothing for any other status.
std::optional<std::string> quvix_rate_limit_error(const StoredQuvixSession& session,
                                                  const network::HttpResponse& reply);

// One exchange with the console through the client of the hooks. The send ends once the
// reply's head is in; a body that then breaks off, times out, cannot be decoded or passes its
// limit is told in `body_failure` (the transport's text) beside the head, so that a caller
// treats it as an unreadable reply. A failure before the head is a failed send.
struct QuvixConsoleExchange {
    network::HttpResponse reply;
    std::optional<std::string> body_failure;
};
// `wants_body(head)` false: the body is dropped unread.
network::HttpResult<QuvixConsoleExchange>
exchange_with_quvix_console(const network::HttpRequest& request,
                            const std::function<bool(const network::HttpResponse&)>& wants_body = {});

bool is_retryable_send_error(const network::TransportError& error);
std::chrono::milliseconds console_retry_delay(std::uint16_t status, int attempt_index);

// GET of a console path with the session; the reply's JSON or the message to show.
Result<Json> send_quvix_console_request(const StoredQuvixSession& session, std::string_view path);
// Reads a 2xx reply's text in the reader's own single pass and says what
// judge_console_reply_text would say of it; it leaves nothing behind of a reply that is not
// JSON or that failed. It may run again for the next attempt's reply.
using ConsoleReplyJudge = std::function<ConsoleReplyTextVerdict(std::string_view text)>;
// The same read for a caller that reads the reply's text anyway: `judge` both reads a 2xx
// reply and decides on it, so the reply is walked once; every other reply is judged by
// judge_console_reply_text. Attempts, pauses, renewals, the cool-down and every message are
// those of send_quvix_console_request.
Result<void> send_quvix_console_request_judged(const StoredQuvixSession& session, std::string_view path,
                                               const ConsoleReplyJudge& judge);

// A change on the console (key update, reveal, delete, group move, pass-through, image jobs).
Result<Json> send_quvix_console_write(const StoredQuvixSession& session, std::string_view method, std::string_view path,
                                      const std::optional<Json>& body);
// The performance monitor's reply may come compressed; its body, as sent and once decoded,
// stays within this many bytes.
inline constexpr std::uint64_t kMaxPassThroughMonitorBytes = 4'194'304;
inline constexpr std::string_view kPassThroughMonitorPath = "/perf-metrics/monitor-v2";

// The page's pass-through call of `target` (below the base, "/api" included, query attached).
// A GET is a read: sent again only after a renewed session; any other method is a write,
// sent once on a connection of its own.
Result<Json> send_quvix_console_pass_through(const StoredQuvixSession& session, std::string_view method,
                                             std::string_view target, const std::optional<Json>& body);
// POST creating a key: every doubt about the outcome points the user at the key list.
Result<Json> create_quvix_console_key_confirmed(const StoredQuvixSession& session, std::string_view path,
                                                const Json& body);

// Renews the stored password session whose token `stale_token` was refused.
Result<StoredQuvixSession> refresh_quvix_session(std::string_view stale_token);
// Deletes the stored session; failures are only logged.
void clear_expired_quvix_session();

namespace detail {
// The shared client and the system clocks.
QuvixConsoleHooks default_console_hooks();
// The hooks in force; console_client_testing.h puts a test's in place.
struct ConsoleHookCell {
    std::mutex mutex;
    QuvixConsoleHooks hooks = default_console_hooks();
};
ConsoleHookCell& console_hook_cell();
// quvix_rate_limit_cooldowns: account key -> deadline on the monotonic clock.
struct ConsoleCooldowns {
    std::mutex mutex;
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> deadlines;
};
ConsoleCooldowns& console_cooldowns();
} // namespace detail

} // namespace quvix::services::quvix_console
