#pragma once
// Running a command line in a terminal window the user can watch, without waiting for it.

#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::platform {

// Windows: writes a batch script that announces, runs and waits after `command_line` and
// opens it in a console window. Elsewhere there is no such facility and the answer is the
// "not supported on this platform" error.
Result<void> launch_command_in_terminal(const std::string& command_line, std::string_view name);

} // namespace quvix::platform
