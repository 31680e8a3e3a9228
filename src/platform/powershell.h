#pragma once
// Windows PowerShell, the one program that can inspect and change what only Windows has (the
// hosts file's ACL, scheduled tasks, elevation through the UAC prompt). The host's runner starts
// the system's own `powershell.exe` (under SystemRoot, never one found on PATH) without a
// console window; where there is no Windows PowerShell it answers "not supported". Tests put a
// fake in its place.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/process.h"

namespace quvix::platform {

// How long one run may take. The child's whole tree is ended when the deadline passes (the
// output says `timed_out`) or when `keep_running` answers false (`stopped`), and with this
// program in any case. A process a script starts elevated (through the UAC prompt) lies outside
// that tree: for it only the waiting ends.
inline constexpr std::chrono::minutes kPowerShellRunDeadline{30};
struct PowerShellRunLimits {
    std::chrono::milliseconds deadline = kPowerShellRunDeadline;
    std::function<bool()> keep_running = {};
};

class PowerShellRunner {
  public:
    virtual ~PowerShellRunner() = default;
    // The Windows PowerShell executable: SystemRoot\System32\WindowsPowerShell\v1.0\powershell.exe.
    virtual Result<std::filesystem::path> executable() const = 0;
    // Runs it with `args` within the default limits, waits, and gives its exit code and output.
    virtual Result<ProcessOutput> run(const std::vector<std::string>& args) const = 0;
    // The same within `limits`. A runner that starts nothing (a test's fake answering at once)
    // need not override it.
    virtual Result<ProcessOutput> run_within(const std::vector<std::string>& args,
                                             const PowerShellRunLimits& limits) const {
        (void)limits;
        return run(args);
    }
};

// The host's runner, or the one a test has put in its place.
const PowerShellRunner& system_powershell();

namespace detail {
// The runner a test has put in place, if any.
const PowerShellRunner* powershell_override();
} // namespace detail

namespace detail {
// The stand-in a test has put in place of PowerShell, if any: the guard of
// powershell_testing.h sets it.
std::atomic<const PowerShellRunner*>& powershell_override_slot();
} // namespace detail

} // namespace quvix::platform
