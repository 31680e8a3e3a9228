#pragma once
// What tests put in place of the registry.

#include "platform/registry.h"

namespace quvix::platform::testing {

// Makes `system_registry()` answer with `registry` until the guard ends.
class ScopedRegistryOverride {
  public:
    explicit ScopedRegistryOverride(Registry& registry);
    ~ScopedRegistryOverride();
    ScopedRegistryOverride(const ScopedRegistryOverride&) = delete;
    ScopedRegistryOverride& operator=(const ScopedRegistryOverride&) = delete;

  private:
    Registry* m_saved;
};

} // namespace quvix::platform::testing
