#pragma once
// Running a command-line program quietly during start-up: no console window, nothing on
// its standard input, and everything it printed returned as raw bytes for the caller to
// decode.

#include "core/result.h"
#include "platform/process.h"

namespace quvix::shell::startup_guard {

// Runs the command to completion. Both output pipes are drained together, so a child that
// fills one before writing the other cannot stall. Fails only when the program cannot be
// started or its output cannot be read; a non-zero exit is a result.
Result<platform::ProcessOutput> run_hidden_command(platform::SpawnOptions command);

} // namespace quvix::shell::startup_guard
