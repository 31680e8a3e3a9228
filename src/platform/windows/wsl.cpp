#include "platform/wsl.h"

namespace quvix::platform {

Result<ProcessOutput> run_wsl(const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
    SpawnOptions options;
    options.program = "wsl.exe";
    options.args = args;
    // An empty standard input: the reader never waits for input nobody sends.
    options.stdin_data = std::string();
    options.timeout = deadline;
    return run_process(options);
}

} // namespace quvix::platform
