#pragma once
// What tests put in place of PowerShell.

#include "platform/powershell.h"

namespace quvix::platform::testing {

// Makes `system_powershell()` answer with `runner` until the guard ends.
class ScopedPowerShellOverride {
  public:
    explicit ScopedPowerShellOverride(const PowerShellRunner& runner);
    ~ScopedPowerShellOverride();
    ScopedPowerShellOverride(const ScopedPowerShellOverride&) = delete;
    ScopedPowerShellOverride& operator=(const ScopedPowerShellOverride&) = delete;

  private:
    const PowerShellRunner* m_saved;
};

} // namespace quvix::platform::testing
