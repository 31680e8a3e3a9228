#pragma once
// The bounded child run every PowerShell script and curl transfer of the Windows engine goes
// through: a total deadline, a stall limit measured by a progress source, and a cancel flag,
// each ending the child's whole tree when it fires.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/process.h"

namespace quvix::services::desktop_app_manager::win_engine {

struct RunDeadlines {
    std::optional<std::chrono::milliseconds> stall; // only looked at with a progress source
    std::chrono::milliseconds total{0};
};

struct ChildRunError {
    enum class Kind : std::uint8_t { Spawn, TimedOutTotal, TimedOutStall, Cancelled, Wait } kind = Kind::Spawn;
    std::string message; // Spawn and Wait: the system's text
};
std::string child_run_error_text(const ChildRunError& error);

struct ChildOutput {
    int exit_code = 0;
    std::string stdout_data;
    std::string stderr_data;
};

using ProgressSource = std::function<std::uint64_t()>;
using ProgressObserver = std::function<void(std::uint64_t)>;

// Runs `command` to its end. The observer hears the source's value once at the start and
// again each time it has grown; the stall limit counts from the last growth.
std::expected<ChildOutput, ChildRunError>
run_child_with_progress(platform::SpawnOptions command, const RunDeadlines& deadlines, const std::atomic<bool>* cancel,
                        const ProgressSource& source, const ProgressObserver& observer);
std::expected<ChildOutput, ChildRunError> run_child_with_output(platform::SpawnOptions command,
                                                                const RunDeadlines& deadlines,
                                                                const std::atomic<bool>* cancel = nullptr);

// The outcome of starting a program and watching it for a short while: it exited (with its
// code, none when it was ended by a signal), or it still runs and now belongs to whoever
// holds `child`.
struct BoundedWaitOutcome {
    bool running = false;
    std::optional<int> exit_code;
    std::unique_ptr<platform::PipedChild> child;
};
// Starts `command` with its output discarded and waits at most `wait`; the child is not
// ended when the time passes. Fails with Spawn or Wait only.
std::expected<BoundedWaitOutcome, ChildRunError> spawn_and_wait_bounded(platform::SpawnOptions command,
                                                                        std::chrono::milliseconds wait);
// The wait of spawn_and_wait_bounded on a child already started; tests hand it their own.
std::expected<BoundedWaitOutcome, ChildRunError> wait_bounded(std::unique_ptr<platform::PipedChild> child,
                                                              std::chrono::milliseconds wait);

// A child given up on (deadline, stall, cancel, a failed wait) is ended with its whole tree:
// by the platform first, then by its id (taskkill /T /F on Windows). Tests put their own
// ender in place to see the call; an empty one restores the platform's.
using ChildTreeEnder = std::function<void(std::int64_t pid)>;
void replace_child_tree_ender(ChildTreeEnder ender);

// Leaves a started application running after its owner is gone: it is the user's program,
// not a task of ours. The child must have been started with `outlives_program`, so neither
// our job nor the end of this program takes it down; its handles are closed here.
void leave_running(std::unique_ptr<platform::PipedChild> child);

} // namespace quvix::services::desktop_app_manager::win_engine
