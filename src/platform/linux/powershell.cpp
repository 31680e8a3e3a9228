#include "platform/powershell.h"

#include "platform/platform_error.h"

namespace quvix::platform {

namespace {

// Linux has no Windows PowerShell; what it would inspect exists only on Windows.
class LinuxPowerShell final : public PowerShellRunner {
  public:
    Result<std::filesystem::path> executable() const override { return not_supported("Windows PowerShell"); }
    Result<ProcessOutput> run(const std::vector<std::string>&) const override {
        return not_supported("Windows PowerShell");
    }
};

} // namespace

const PowerShellRunner& host_powershell() {
    static const LinuxPowerShell runner;
    return runner;
}

} // namespace quvix::platform
