#include "platform/wsl.h"

namespace quvix::platform {

Result<ProcessOutput> run_wsl(const std::vector<std::string>& args, std::chrono::milliseconds deadline) {
    return detail::run_wsl_program(detail::wsl_program_override().value_or("wsl.exe"), args, deadline);
}

Result<std::unique_ptr<ChildProcess>> start_wsl(const std::vector<std::string>& args) {
    return detail::start_wsl_program(detail::wsl_program_override().value_or("wsl.exe"), args);
}

Result<ProcessOutput> stream_wsl(const std::vector<std::string>& args, std::chrono::milliseconds deadline,
                                 const WslOutputChunk& on_output, const WslStreamEnd& on_end) {
    return detail::stream_wsl_program(detail::wsl_program_override().value_or("wsl.exe"), args, deadline, on_output,
                                      on_end);
}

Result<std::unique_ptr<WslStdout>> open_wsl_stdout(const std::vector<std::string>& args) {
    return detail::open_wsl_stdout_program(detail::wsl_program_override().value_or("wsl.exe"), args);
}

} // namespace quvix::platform
