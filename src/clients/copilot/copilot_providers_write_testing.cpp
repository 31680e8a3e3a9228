#include "clients/copilot/copilot_providers_write_testing.h"

#include <mutex>

#include "clients/copilot/copilot_providers_write.h"

namespace quvix::clients::copilot::testing {

void set_before_commit_hook(std::function<void()> hook) {
    detail::providers_write_lock_state().before_commit = std::move(hook);
}

void reset_copilot_providers_lock() {
    auto& state = detail::providers_write_lock_state();
    std::lock_guard lock(state.mutex);
    state.poisoned = false;
}

Result<void> run_under_copilot_providers_lock(const std::function<void()>& work) {
    return detail::providers_write_locked([&]() -> Result<void> {
        work();
        return {};
    });
}

} // namespace quvix::clients::copilot::testing
