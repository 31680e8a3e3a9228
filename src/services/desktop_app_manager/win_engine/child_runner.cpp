#include "services/desktop_app_manager/win_engine/child_runner.h"

#include <thread>
#include <variant>

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

// How often a running child is looked at: its exit, the deadlines, the progress and the
// cancel request.
constexpr std::chrono::milliseconds kChildPollInterval{50};

ChildTreeEnder& tree_ender_override() {
    static ChildTreeEnder ender;
    return ender;
}

void kill_child_process_tree(std::int64_t pid) {
    if (const auto& ender = tree_ender_override()) return ender(pid);
    platform::end_process_tree_by_id(pid);
}

} // namespace

void replace_child_tree_ender(ChildTreeEnder ender) { tree_ender_override() = std::move(ender); }

std::string child_run_error_text(const ChildRunError& error) {
    switch (error.kind) {
    case ChildRunError::Kind::Spawn:
        return "spawn failed: " + error.message;
    case ChildRunError::Kind::TimedOutTotal:
        return "process exceeded total deadline";
    case ChildRunError::Kind::TimedOutStall:
        return "process made no progress within stall timeout";
    case ChildRunError::Kind::Cancelled:
        return "process cancelled";
    case ChildRunError::Kind::Wait:
        return "wait failed: " + error.message;
    }
    return {};
}

std::expected<ChildOutput, ChildRunError>
run_child_with_progress(platform::SpawnOptions command, const RunDeadlines& deadlines, const std::atomic<bool>* cancel,
                        const ProgressSource& source, const ProgressObserver& observer) {
    using Clock = std::chrono::steady_clock;
    std::uint64_t last = 0;
    auto last_growth = Clock::now();
    // Why the watcher stopped the child; the platform only knows that it did.
    std::optional<ChildRunError::Kind> stop_reason;
    command.timeout = deadlines.total;
    command.watch_interval = kChildPollInterval;
    // Looked at first in every poll: a cancel wins over an exit or a deadline met in the
    // same poll, since the caller has already given up on the result.
    command.stop_requested = [&]() -> bool {
        if (!cancel || !cancel->load()) return false;
        stop_reason = ChildRunError::Kind::Cancelled;
        return true;
    };
    command.keep_running = [&]() -> bool {
        if (!source) return true;
        const std::uint64_t now_value = source();
        if (now_value > last) {
            last = now_value;
            last_growth = Clock::now();
            if (observer) observer(now_value);
        } else if (deadlines.stall && Clock::now() - last_growth >= *deadlines.stall) {
            stop_reason = ChildRunError::Kind::TimedOutStall;
            return false;
        }
        return true;
    };
    // A child given up on has been terminated; what it started outside its own tree is ended
    // by its id before it is waited for, while the id cannot belong to another process yet.
    command.on_given_up = [](std::int64_t pid) { kill_child_process_tree(pid); };
    // A child that started and then could not be waited for is told apart from one that never
    // started: the first may still be running.
    auto child = platform::spawn_process(command);
    if (!child) return std::unexpected(ChildRunError{ChildRunError::Kind::Spawn, system_text(child.error())});
    // The first measure is taken once the child runs: a program that never started reports
    // no progress at all.
    if (source) {
        last = source();
        last_growth = Clock::now();
        // The value heard is the one later growth is measured from.
        if (observer) observer(last);
    }
    auto output = (*child)->wait(command.timeout);
    if (!output) return std::unexpected(ChildRunError{ChildRunError::Kind::Wait, system_text(output.error())});
    if (output->stopped) return std::unexpected(ChildRunError{*stop_reason, {}});
    if (output->timed_out) return std::unexpected(ChildRunError{ChildRunError::Kind::TimedOutTotal, {}});
    if (!output->exit_code) {
        const std::string how =
            output->signal ? "ended by signal " + std::to_string(*output->signal) : "exit status unavailable";
        return std::unexpected(ChildRunError{ChildRunError::Kind::Wait, how});
    }
    return ChildOutput{*output->exit_code, std::move(output->stdout_data), std::move(output->stderr_data)};
}

std::expected<BoundedWaitOutcome, ChildRunError> spawn_and_wait_bounded(platform::SpawnOptions command,
                                                                        std::chrono::milliseconds wait) {
    // Nobody reads a launched application's output: a pipe would fill and stop it.
    command.output_to_null = true;
    command.error_to_output = false;
    auto child = platform::spawn_piped_process(command);
    if (!child) return std::unexpected(ChildRunError{ChildRunError::Kind::Spawn, system_text(child.error())});
    (*child)->close_input();
    return wait_bounded(std::move(*child), wait);
}

std::expected<BoundedWaitOutcome, ChildRunError> wait_bounded(std::unique_ptr<platform::PipedChild> child,
                                                              std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        auto exited = child->try_exit_status();
        if (!exited) {
            // The child's state is unknown: it is not left running on a guess.
            child->kill_tree();
            kill_child_process_tree(child->pid());
            // Then waited for until it is gone; a status that cannot be read ends the wait too.
            while (!child->exit_status()) std::this_thread::sleep_for(kChildPollInterval);
            return std::unexpected(ChildRunError{ChildRunError::Kind::Wait, system_text(exited.error())});
        }
        if (*exited) return BoundedWaitOutcome{false, (*exited)->code, nullptr};
        if (std::chrono::steady_clock::now() >= deadline)
            return BoundedWaitOutcome{true, std::nullopt, std::move(child)};
        std::this_thread::sleep_for(kChildPollInterval);
    }
}

// Started with outlives_program: releasing it closes our handles and nothing else.
void leave_running(std::unique_ptr<platform::PipedChild> child) { child.reset(); }

std::expected<ChildOutput, ChildRunError>
run_child_with_output(platform::SpawnOptions command, const RunDeadlines& deadlines, const std::atomic<bool>* cancel) {
    return run_child_with_progress(std::move(command), deadlines, cancel, {}, {});
}

} // namespace quvix::services::desktop_app_manager::win_engine
