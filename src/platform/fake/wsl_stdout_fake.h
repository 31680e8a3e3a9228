#pragma once
// A `wsl.exe` run whose outcome a test writes down: the output and the error stream handed
// out in pieces of a chosen size, then the exit code; a run that hangs never ends until it
// is killed; a status or an error stream that cannot be read fails as given.

#include <memory>
#include <optional>
#include <string>

#include "platform/wsl.h"

namespace quvix::platform::testing {

struct FakeWslRun {
    ProcessOutput outcome;                // stdout_data and stderr_data are what the reads hand out;
                                          // timed_out: the child hangs (after its output) until killed
    std::size_t piece = 65536;            // at most this many bytes per read
    std::optional<AppError> poll_error;   // every poll of the exit status fails with it
    std::optional<AppError> stderr_error; // the read after the error stream's bytes fails with it
    std::optional<AppError> stdout_error; // the read after the output's bytes fails with it
    bool output_throws = false;           // a read of the output throws (a reader thread's abnormal end)
    // Set once the run was killed.
    std::shared_ptr<bool> killed = std::make_shared<bool>(false);
};

// A run that plays `run`; the reads may come from other threads than the polls.
std::unique_ptr<WslStdout> fake_wsl_stdout(FakeWslRun run);

} // namespace quvix::platform::testing
