#pragma once
// Assembles and runs the application: crash handler, logging, the application with its
// command table, the loopback bridge (and, where a display exists and the native window is
// built, the window showing it), until a termination request arrives.

#include <span>
#include <string>

namespace quvix::shell {

// Returns the process's exit code.
int run(std::span<const std::string> args);

} // namespace quvix::shell
