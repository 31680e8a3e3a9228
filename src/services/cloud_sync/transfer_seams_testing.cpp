/*
 * Keeps only the loopback pins of the given list and stores them in the process-wide cell under
 * its lock.
 */
#include "services/cloud_sync/transfer_seams_testing.h"

#include <mutex>

#include "network/shared_client.h"
#include "services/cloud_sync/transfer_seams.h"

namespace quvix::services::cloud_sync {

void set_webdav_address_pins_for_testing(std::vector<std::string> pins) {
    std::erase_if(pins, [](const std::string& pin) { return !network::is_loopback_connect_to_pin(pin); });
    auto& cell = detail::webdav_address_pins_cell();
    std::lock_guard lock(cell.lock);
    // The new list replaces the old one whole, so an empty list, or one with no loopback pin,
    // clears the pins.
    cell.pins = std::move(pins);
}

} // namespace quvix::services::cloud_sync
