#pragma once
// Connectivity checks of MCP servers: each connects with an MCP client, completes the
// initialize handshake and ends the session again. A batch runs at most three checks at
// a time (and the whole process at most three), pushes each outcome as soon as it is known
// and can be cancelled.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/override_cell.h"
#include "core/result.h"

namespace quvix::platform {
class PipedChild;
} // namespace quvix::platform

namespace quvix::services::mcp_connectivity {

enum class McpConnectivityStatus : std::uint8_t { Connected, AuthRequired, Failed };

std::string_view connectivity_status_name(McpConnectivityStatus status);

// {"serverId": …, "status": …, "message"?: …}: the message of one finished check; a failed
// check carries why it failed when that is known.
Json connectivity_result_json(std::string_view server_id, McpConnectivityStatus status, std::string_view reason = {});

// True once the program has begun to end every check (see end_all_connectivity_checks).
bool connectivity_checks_ending();

// When a check must stop: on cancellation (the flag), at its time limit, or at exit.
struct ProbeControl {
    std::shared_ptr<std::atomic<bool>> abort = std::make_shared<std::atomic<bool>>(false);
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

    bool stopped() const {
        return abort->load() || connectivity_checks_ending() || std::chrono::steady_clock::now() >= deadline;
    }
    std::chrono::milliseconds remaining() const;
};

// The processor time a stdio server of a check may spend (each process of its tree on
// Linux, the tree together on Windows), in proportion to the time the check has left;
// none for a check without a deadline.
std::optional<std::chrono::seconds> stdio_check_cpu_limit(const ProbeControl& control);

// A stdio server is spoken to through its standard output and input: a child started without
// one of the two pipes fails the check ("Missing MCP stdout", then "Missing MCP stdin").
Result<void> check_probe_child_pipes(const platform::PipedChild& child);

// One check: Ok when the handshake completed. `auth_required` is set when an HTTP
// exchange of the check met an authorization refusal.
Result<void> probe_mcp_server(const Json& spec, const std::shared_ptr<std::atomic<bool>>& auth_required,
                              const ProbeControl& control);

// One check with its permit, its time limit and the status it ends in. A failed check puts
// its cause in `reason` when one is given.
McpConnectivityStatus run_connectivity_check(const Json& spec, const ProbeControl& control,
                                             std::chrono::milliseconds time_limit, std::string* reason = nullptr);

struct ProbeTarget {
    std::string id;
    Json spec;
};

// Where a batch's results go; false when the page is no longer listening.
using ResultChannel = std::function<bool(const Json& message)>;

// Starts the batch in the background and returns its id at once.
std::string start_mcp_connectivity_batch(std::vector<ProbeTarget> servers, ResultChannel channel);
// Stops a running batch: nothing more is sent, checks in progress end (their processes
// with them), pending ones never start. An unknown or finished id does nothing.
void cancel_mcp_connectivity_batch(std::string_view batch_id);

// At exit: cancels every batch, refuses new checks, and returns once every check has ended
// (its process tree with it) and no batch sends any more, or once `limit` has passed.
// True when everything ended in time.
bool end_all_connectivity_checks(std::chrono::milliseconds limit);

namespace detail {
inline constexpr int kProbePermits = 3;

// The process's check permits: at most kProbePermits checks hold one at a time, and none
// is handed out once the exit began.
class ProbePermits {
  public:
    // False when `control` stopped the wait or the exit began.
    bool acquire(const ProbeControl& control);
    void release();
    bool wait_until_idle(std::chrono::steady_clock::time_point until);
    // Refuses every permit from now on and wakes the waiting checks.
    void mark_ending();
    bool ending() const { return m_ending.load(); }

  private:
    friend struct ProbePermitsTestAccess;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<bool> m_ending{false};
    int m_free = kProbePermits; // the rest guarded by `m_mutex`
    int m_waiting = 0;
    int m_peak = 0; // the most permits held at once since a test last took it
};
ProbePermits& probe_permits();

// Waits, without stopping anything, until every batch thread has sent what it was going to
// send and ended; false when `until` came first.
bool wait_until_batches_end(std::chrono::steady_clock::time_point until);

// The time limit of one check (30 s) while set; tests shorten it.
extern core::OverrideCell<std::chrono::milliseconds> connectivity_time_limit;
} // namespace detail

} // namespace quvix::services::mcp_connectivity
