#include "services/quvix_console/groups_testing.h"

#include <mutex>

#include "services/quvix_console/groups.h"

namespace quvix::services::quvix_console::testing {

void forget_quvix_groups_cache() {
    auto& cache = detail::quvix_groups_cache();
    std::lock_guard lock(cache.lock);
    cache.key.reset();
    cache.groups.clear();
}

} // namespace quvix::services::quvix_console::testing
