#include "platform/wsl.h"

#include "platform/platform_error.h"

namespace quvix::platform {

// WSL is Windows' way into a Linux distribution; on Linux the files are simply local.
Result<ProcessOutput> run_wsl(const std::vector<std::string>&, std::chrono::milliseconds) {
    return not_supported("Running a program inside WSL");
}

} // namespace quvix::platform
