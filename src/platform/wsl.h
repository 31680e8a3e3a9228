#pragma once
// Running a program inside a WSL distribution from Windows through `wsl.exe`. The arguments
// go to `wsl.exe` one by one (no shell reads them). Elsewhere there is no WSL, and the answer
// is the "not supported on this platform" error.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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
// Starts `wsl.exe` as `run_wsl` runs it, for a caller that tells a failed start from a failed
// wait: the child's `wait` collects the output and ends it at the deadline it is given.
Result<std::unique_ptr<ChildProcess>> start_wsl(const std::vector<std::string>& args);

// Bytes of a streamed run's output as they come (standard error joined to the output).
using WslOutputChunk = std::function<void(std::string_view chunk, bool is_error)>;
// A stream of a streamed run has ended: every piece of it was handed over.
using WslStreamEnd = std::function<void(bool is_error)>;

// Runs `wsl.exe` like `run_wsl`, handing each piece of either stream to `on_output` while the
// child runs; the whole tree is ended at the deadline (`timed_out` set). The result holds each
// stream apart (at most the per-stream cap of `SpawnOptions`) and the exit code. `on_end`, when
// given, is told each stream's end as it comes.
Result<ProcessOutput> stream_wsl(const std::vector<std::string>& args, std::chrono::milliseconds deadline,
                                 const WslOutputChunk& on_output, const WslStreamEnd& on_end = {});

// A running `wsl.exe` whose standard output and standard error are pulled apart, each as it
// comes, for an answer too large to hold whole; the caller keeps reading both (a child that
// fills a pipe nobody reads blocks) and watches the time itself. Releasing the object ends
// the child's whole tree at once.
class WslStdout {
  public:
    virtual ~WslStdout() = default;
    // Up to `size` bytes of standard output into `buffer`: how many (at least 1 for a
    // non-zero size), 0 once it has ended, or the read's error. Blocks until output comes;
    // `kill` ends every read under way.
    virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
    // The same for standard error.
    virtual Result<std::size_t> read_error(char* buffer, std::size_t size) = 0;
    // Does not block: none while the child runs; once it has ended, its exit code (none
    // inside when it was killed); the error when its status cannot be read.
    virtual Result<std::optional<PipedChild::Exit>> poll_exit() = 0;
    // Ends the child's whole tree and waits for it to be gone; the pipes end with it.
    virtual void kill() = 0;
};

// Starts `wsl.exe` like `stream_wsl`, standard output and standard error each in a pipe of
// its own. Fails when it cannot start.
Result<std::unique_ptr<WslStdout>> open_wsl_stdout(const std::vector<std::string>& args);

namespace detail {
// The program a test has put in place of `wsl.exe` (wsl_testing.h), if any.
struct WslProgramOverride {
    std::mutex mutex;
    std::optional<std::filesystem::path> program;
};
WslProgramOverride& wsl_program_cell();
std::optional<std::filesystem::path> wsl_program_override();
// Runs `program` as `wsl.exe` would be run: standard input the null device, output captured, the whole
// group killed at the deadline.
Result<ProcessOutput> run_wsl_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      std::chrono::milliseconds deadline);
// Starts `program` as `start_wsl` starts `wsl.exe`.
Result<std::unique_ptr<ChildProcess>> start_wsl_program(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args);
// Runs `program` as `stream_wsl` runs `wsl.exe`.
Result<ProcessOutput> stream_wsl_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds deadline, const WslOutputChunk& on_output,
                                         const WslStreamEnd& on_end = {});
// Starts `program` as `open_wsl_stdout` starts `wsl.exe`.
Result<std::unique_ptr<WslStdout>> open_wsl_stdout_program(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args);
} // namespace detail

} // namespace quvix::platform
