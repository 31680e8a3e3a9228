/*
 * Empties the process-wide registry of opened stores under its mutex; a caller's own shared_ptr
 * stays valid.
 */
#include "config/key_value_store_testing.h"

#include <mutex>

#include "config/key_value_store.h"

namespace quvix::config::testing {

void reset_key_value_stores() {
    auto& reg = detail::key_value_store_registry();
    std::lock_guard lock(reg.mutex);
    reg.stores.clear();
}

} // namespace quvix::config::testing
