#include "services/desktop_app_manager/desktop_app_manager_testing.h"

#include <mutex>

#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/desktop_app_manager/manager_paths_testing.h"

namespace quvix::services::desktop_app_manager::testing {

void set_manager_lock_clock(OperationLock::Clock clock) {
    auto& setup = detail::manager_setup();
    std::lock_guard lock(setup.mutex);
    setup.lock_clock = std::move(clock);
}

void set_operation_unlock_fault(std::optional<int> error_number) {
    detail::operation_unlock_fault().store(error_number.value_or(0));
}

void reset_manager_setup() {
    reset_manager_data_dir_override();
    auto& setup = detail::manager_setup();
    std::lock_guard lock(setup.mutex);
    setup.codex_home = nullptr;
    setup.lock_clock = nullptr;
}

} // namespace quvix::services::desktop_app_manager::testing
