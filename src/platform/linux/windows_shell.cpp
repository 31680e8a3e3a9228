#include "platform/windows_shell.h"

#include "platform/platform_error.h"

namespace quvix::platform {

// A new Windows terminal, its registry PATH and Windows PowerShell exist only on Windows.
std::optional<std::filesystem::path> find_windows_powershell() { return std::nullopt; }

Result<ProcessOutput> run_version_in_new_terminal(std::string_view, std::string_view, std::chrono::milliseconds) {
    return not_supported("A new Windows terminal");
}

namespace detail {
Result<ProcessOutput> host_run_powershell(const std::vector<std::string>&, std::chrono::milliseconds) {
    return not_supported("Windows PowerShell");
}
} // namespace detail

} // namespace quvix::platform
