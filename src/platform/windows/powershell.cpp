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
        return run_within(args, PowerShellRunLimits{});
    }
    Result<ProcessOutput> run_within(const std::vector<std::string>& args,
                                     const PowerShellRunLimits& limits) const override {
        SpawnOptions options;
        options.program = TRY(executable());
        options.args = args;
        // Nothing to read: a script that asks for input gets end-of-file, not a wait.
        options.stdin_data = std::string();
        options.timeout = limits.deadline;
        options.keep_running = limits.keep_running;
        // The scripts print a short document; a runaway one must not grow memory.
        options.max_output_bytes = 8 * 1024 * 1024;
        return run_process(options);
    }
};

} // namespace

const PowerShellRunner& host_powershell() {
    static const WindowsPowerShell runner;
    return runner;
}

} // namespace quvix::platform
