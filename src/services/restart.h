#pragma once
// The application's restart: the page asks for it, the main thread carries it out once the
// bridge has stopped and the logs are flushed.

#include <functional>

namespace quvix::services {

// Marks the restart as wanted and wakes the main thread's wait for termination.
void request_restart();
// Whether a restart was requested; the main thread asks after its orderly shutdown.
bool restart_requested();

// Waits 100 milliseconds (so the page gets its answer first), then requests the restart.
void restart_after_delay();

namespace testing {
// Replaces what request_restart does (tests must not stop their own process); empty
// restores the real behaviour.
void set_restart_request_hook(std::function<void()> hook);
} // namespace testing

} // namespace quvix::services
