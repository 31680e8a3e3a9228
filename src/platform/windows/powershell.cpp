#include "platform/powershell.h"

#include "platform/known_folders.h"
#include "platform/windows_shell.h"

namespace quvix::platform {

namespace {

class WindowsPowerShell final : public PowerShellRunner {
  public:
    Result<std::filesystem::path> executable() const override {
        // The system's own copy only: a powershell.exe found on PATH could be anyone's.
        auto root = env_var_os("SystemRoot");
        if (!root || root->empty()) return AppError::message("SystemRoot is not set");
        return *root / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    }
    Result<ProcessOutput> run(const std::vector<std::string>& args) const override {
        return run_within(args, PowerShellRunLimits{});
    }
    Result<ProcessOutput> run_within(const std::vector<std::string>& args,
                                     const PowerShellRunLimits& limits) const override {
        // Run as every located PowerShell is: no input, a bounded output, the caller's limits.
        return run_powershell_program(TRY(executable()), args, limits);
    }
};

} // namespace

const PowerShellRunner& host_powershell() {
    static const WindowsPowerShell runner;
    return runner;
}

} // namespace quvix::platform
