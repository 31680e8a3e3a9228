#pragma once
// Running a program inside a WSL distribution from Windows through `wsl.exe`. The arguments
// go to `wsl.exe` one by one (no shell reads them). Elsewhere there is no WSL, and the answer
// is the "not supported on this platform" error.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace quvix::platform {

// Runs `wsl.exe` with `args` without a console window, standard input from the null device,
// and its output captured; the child is killed when `deadline` passes (`timed_out` set).
// With a test's stand-in set, that program runs instead, on any host.
Result<ProcessOutput> run_wsl(const std::vector<std::string>& args, std::chrono::milliseconds deadline);

// Bytes of a streamed run's output as they come (standard error joined to the output).
using WslOutputChunk = std::function<void(std::string_view chunk)>;

// Runs `wsl.exe` like `run_wsl`, handing each piece of output to `on_output` while the child
// runs; the whole tree is ended at the deadline (`timed_out` set). The result holds the joined
// output (at most the per-stream cap of `SpawnOptions`) in `stdout_data` and the exit code.
Result<ProcessOutput> stream_wsl(const std::vector<std::string>& args, std::chrono::milliseconds deadline,
                                 const WslOutputChunk& on_output);

namespace testing {
// A program that plays `wsl.exe` (it gets the same arguments); none restores the real one.
void set_wsl_program(std::optional<std::filesystem::path> program);
} // namespace testing

namespace detail {
// The stand-in of `testing::set_wsl_program`, if any.
std::optional<std::filesystem::path> wsl_program_override();
// Runs `program` as `wsl.exe` would be run: empty standard input, output captured, the whole
// group killed at the deadline.
Result<ProcessOutput> run_wsl_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      std::chrono::milliseconds deadline);
// Runs `program` as `stream_wsl` runs `wsl.exe`.
Result<ProcessOutput> stream_wsl_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds deadline, const WslOutputChunk& on_output);
} // namespace detail

} // namespace quvix::platform
