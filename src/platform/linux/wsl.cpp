#include "platform/wsl.h"

#include "platform/platform_error.h"

namespace quvix::platform {

// WSL is Windows' way into a Linux distribution; on Linux the files are simply local. Only a
// test's stand-in for wsl.exe runs here.
Result<ProcessOutput> run_wsl(const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
    if (auto program = detail::wsl_program_override()) return detail::run_wsl_program(*program, args, deadline);
    return not_supported("Running a program inside WSL");
}

Result<std::unique_ptr<ChildProcess>> start_wsl(const std::vector<std::string>& args) {
    if (auto program = detail::wsl_program_override()) return detail::start_wsl_program(*program, args);
    return not_supported("Running a program inside WSL");
}

Result<ProcessOutput> stream_wsl(const std::vector<std::string>& args, std::chrono::milliseconds deadline,
                                 const WslOutputChunk& on_output, const WslStreamEnd& on_end) {
    if (auto program = detail::wsl_program_override())
        return detail::stream_wsl_program(*program, args, deadline, on_output, on_end);
    return not_supported("Running a program inside WSL");
}

Result<std::unique_ptr<WslStdout>> open_wsl_stdout(const std::vector<std::string>& args) {
    if (auto program = detail::wsl_program_override()) return detail::open_wsl_stdout_program(*program, args);
    return not_supported("Running a program inside WSL");
}

} // namespace quvix::platform
