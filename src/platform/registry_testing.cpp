/*
 * Swaps the process-wide override pointer and restores the previous one, so nested guards must end
 * in reverse order.
 */
#include "platform/registry_testing.h"

namespace quvix::platform::testing {

ScopedRegistryOverride::ScopedRegistryOverride(Registry& registry)
    : m_saved(detail::registry_override_slot().exchange(&registry)) {}
ScopedRegistryOverride::~ScopedRegistryOverride() { detail::registry_override_slot().store(m_saved); }

} // namespace quvix::platform::testing
