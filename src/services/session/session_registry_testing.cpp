/*
 * Swaps the wait hook under the shared list's flight lock, which a list call on that flight holds
 * while reading it.
 */
#include "services/session/session_registry_testing.h"

#include <mutex>

#include "services/session/session_registry.h"

namespace quvix::services::session::testing {

void set_list_flight_wait_hook(std::function<void()> hook) {
    std::lock_guard lock(detail::list_flight_mutex());
    detail::list_flight_wait_hook() = std::move(hook);
}

} // namespace quvix::services::session::testing
