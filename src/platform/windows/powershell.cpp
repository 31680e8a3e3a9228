#include "platform/powershell.h"

#include "platform/known_folders.h"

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
        SpawnOptions options;
        options.program = TRY(executable());
        options.args = args;
        return run_process(options);
    }
};

} // namespace

const PowerShellRunner& host_powershell() {
    static const WindowsPowerShell runner;
    return runner;
}

} // namespace quvix::platform
