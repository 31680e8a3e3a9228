#pragma once
// A `wsl.exe` run whose outcome a test writes down: the output handed out in pieces of a
// chosen size, then the exit code, the time-out flag and the error stream as given.

#include <memory>
#include <string>

#include "platform/wsl.h"

namespace quvix::platform::testing {

struct FakeWslRun {
    ProcessOutput outcome;     // stdout_data is what the reads hand out
    std::size_t piece = 65536; // at most this many bytes per read
    // Set when the run is finished before its output was read to the end.
    std::shared_ptr<bool> ended_early = std::make_shared<bool>(false);
};

// A run that plays `run`: reads give its output, then (timed out) an error or the end;
// finish gives its outcome without the output.
std::unique_ptr<WslStdout> fake_wsl_stdout(FakeWslRun run);

} // namespace quvix::platform::testing
