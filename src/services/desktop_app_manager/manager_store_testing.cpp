/*
 * Arms or clears the one process-wide fault that the store's final rename checks before replacing
 * a file.
 */
#include "services/desktop_app_manager/manager_store_testing.h"

#include <mutex>

#include "services/desktop_app_manager/manager_store.h"

namespace quvix::services::desktop_app_manager::testing {

void set_manager_replace_fault(const std::filesystem::path& target, std::optional<int> error_number) {
    auto& fault = detail::manager_replace_fault();
    std::lock_guard lock(fault.mutex);
    fault.target = target;
    // Zero disarms the fault, even though the target stays stored.
    fault.error = error_number.value_or(0);
}

} // namespace quvix::services::desktop_app_manager::testing
