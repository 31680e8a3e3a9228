// Linux has no registry: one in-memory stand-in per process serves the code written
// against it. It starts empty, so nothing is found in it until something is written.
#include "platform/fake/memory_registry.h"

namespace quvix::platform::detail {

Registry& os_registry() {
    static MemoryRegistry registry;
    return registry;
}

bool os_registry_is_shared() { return false; }

} // namespace quvix::platform::detail
