#pragma once
// Requests to end the process from outside (SIGINT/SIGTERM on POSIX, console control
// events on Windows), turned into something the main thread can wait for. The handler
// itself only records the request; the orderly shutdown runs on the waiting thread.

#include "core/result.h"

namespace quvix::platform {

// Installs the handlers. Call once, early in the process.
Result<void> install_termination_handlers();

// Blocks until a termination request arrives (or request_termination is called);
// returns the signal number (0 for an in-process request).
int wait_for_termination();

// Wakes wait_for_termination from inside the process (an exit requested by the page).
void request_termination();

// Ends the process at once, as a kill from outside would (SIGKILL on POSIX, a terminated
// process on Windows): no handler, destructor or flush runs. For crash tests.
[[noreturn]] void end_process_abruptly();

} // namespace quvix::platform
