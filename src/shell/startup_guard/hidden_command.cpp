#include "shell/startup_guard/hidden_command.h"

#include <limits>

namespace quvix::shell::startup_guard {

Result<platform::ProcessOutput> run_hidden_command(platform::SpawnOptions command) {
    // The process layer already starts children without a console window; here the input
    // is empty and nothing the child printed is cut off.
    command.stdin_data.reset();
    command.max_output_bytes = std::numeric_limits<std::size_t>::max();
    return platform::run_process(command);
}

} // namespace quvix::shell::startup_guard
