#pragma once
// The application's restart: the page asks for it, the main thread carries it out once the
// bridge has stopped and the logs are flushed.

#include <functional>
#include <mutex>

namespace quvix::services {

// Marks the restart as wanted and wakes the main thread's wait for termination.
void request_restart();
// Whether a restart was requested; the main thread asks after its orderly shutdown.
bool restart_requested();

// Ends the process with `code` after the same orderly shutdown as any other exit (a page that
// cannot go on, such as one whose configuration could not be read, ends with code 1).
void request_exit(int code);
// The exit code the last exit request asked for; 0 without one.
int requested_exit_code();

// Waits 100 milliseconds (so the page gets its answer first), then requests the restart.
void restart_after_delay();

namespace detail {
// What request_restart and request_exit do instead when a test has set it (restart_testing.h: tests must not
// stop their own process); empty in the program.
struct RestartRequestHook {
    std::mutex mutex;
    std::function<void()> hook;
};
RestartRequestHook& restart_request_hook();
} // namespace detail

} // namespace quvix::services
