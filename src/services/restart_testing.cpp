#include "services/restart_testing.h"

#include <mutex>

#include "services/restart.h"

namespace quvix::services::testing {

void set_restart_request_hook(std::function<void()> hook) {
    auto& slot = detail::restart_request_hook();
    std::lock_guard lock(slot.mutex);
    slot.hook = std::move(hook);
}

} // namespace quvix::services::testing
