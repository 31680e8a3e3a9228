#pragma once
// Replacing the running program with a fresh start of itself, with the same arguments.

#include <string>
#include <vector>

#include "core/result.h"

namespace quvix::platform {

// Starts the program's own executable again with `args` (without the program name) and
// ends this process. On POSIX the process image is replaced in place (same process id,
// same standard streams); every descriptor above standard error is closed first, so the
// new image inherits no socket, database or log file. Returns only on failure. Call it
// after the shell has stopped serving and flushed its logs.
Result<void> restart_current_process(const std::vector<std::string>& args);

} // namespace quvix::platform
