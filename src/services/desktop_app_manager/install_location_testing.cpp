/*
 * Writes the shared probe-failure text under its own mutex, so a test can make the rename probe
 * fail or run for real.
 */
#include "services/desktop_app_manager/install_location_testing.h"

#include <mutex>

#include "services/desktop_app_manager/install_location.h"

namespace quvix::services::desktop_app_manager::testing {

void set_install_probe_failure(std::string text) {
    auto& fault = detail::install_probe_fault();
    std::lock_guard lock(fault.mutex);
    fault.text = std::move(text);
}

} // namespace quvix::services::desktop_app_manager::testing
