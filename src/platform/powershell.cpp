#include "platform/powershell.h"

#include <atomic>

namespace quvix::platform {

const PowerShellRunner& host_powershell();

namespace {
std::atomic<const PowerShellRunner*> g_powershell_override{nullptr};
} // namespace

std::atomic<const PowerShellRunner*>& detail::powershell_override_slot() { return g_powershell_override; }

const PowerShellRunner& system_powershell() {
    if (const PowerShellRunner* runner = g_powershell_override.load()) return *runner;
    return host_powershell();
}

namespace detail {
const PowerShellRunner* powershell_override() { return g_powershell_override.load(); }
} // namespace detail

} // namespace quvix::platform
