#include "platform/powershell_testing.h"

namespace quvix::platform::testing {

ScopedPowerShellOverride::ScopedPowerShellOverride(const PowerShellRunner& runner)
    : m_saved(detail::powershell_override_slot().exchange(&runner)) {}
ScopedPowerShellOverride::~ScopedPowerShellOverride() { detail::powershell_override_slot().store(m_saved); }

} // namespace quvix::platform::testing
