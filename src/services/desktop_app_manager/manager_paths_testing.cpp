/*
 * Empties the process-wide data folder override under its mutex, so the next
 * set_manager_data_dir_override call keeps its folder again.
 */
#include "services/desktop_app_manager/manager_paths_testing.h"

#include <mutex>

#include "services/desktop_app_manager/manager_paths.h"

namespace quvix::services::desktop_app_manager::testing {

void reset_manager_data_dir_override() {
    auto& cell = detail::manager_data_dir_override();
    std::lock_guard lock(cell.mutex);
    cell.dir.reset();
}

} // namespace quvix::services::desktop_app_manager::testing
