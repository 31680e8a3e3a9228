#pragma once
// Running a program inside a WSL distribution from Windows through `wsl.exe`. The arguments
// go to `wsl.exe` one by one (no shell reads them). Elsewhere there is no WSL, and the answer
// is the "not supported on this platform" error.

#include <chrono>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace quvix::platform {

// Runs `wsl.exe` with `args` without a console window, standard input from the null device,
// and its output captured; the child is killed when `deadline` passes (`timed_out` set).
Result<ProcessOutput> run_wsl(const std::vector<std::string>& args, std::chrono::milliseconds deadline);

} // namespace quvix::platform
