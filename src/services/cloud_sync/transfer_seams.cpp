/*
 * Holds process-wide overrides for the stall clock, the low-speed limit and the WebDAV address
 * pins. A scoped object swaps a value in and its destructor puts the former one back, while the
 * getters hand out copies taken under the cell's mutex.
 */
#include "services/cloud_sync/transfer_seams.h"

#include <mutex>
#include <utility>

#include "config/paths.h"
#include "network/shared_client.h"

namespace quvix::services::cloud_sync {
namespace {

struct TransferSeamCell {
    std::mutex lock;
    SyncStallClock clock;
    SyncLowSpeed low_speed = kSyncLowSpeed;
};

// Built on first use, which C++ makes thread-safe, so no static initialization order matters.
TransferSeamCell& transfer_seam_cell() {
    static TransferSeamCell cell;
    return cell;
}

} // namespace

// Nested scopes must end in reverse order, since each restores the value it found.
ScopedSyncStallClock::ScopedSyncStallClock(SyncStallClock clock) {
    auto& cell = transfer_seam_cell();
    std::lock_guard lock(cell.lock);
    m_previous = std::exchange(cell.clock, std::move(clock));
}

ScopedSyncStallClock::~ScopedSyncStallClock() {
    auto& cell = transfer_seam_cell();
    std::lock_guard lock(cell.lock);
    cell.clock = std::move(m_previous);
}

SyncStallClock sync_stall_clock() {
    auto& cell = transfer_seam_cell();
    std::lock_guard lock(cell.lock);
    // Returned by value: a transfer holding this copy is unaffected by a later swap.
    return cell.clock;
}

ScopedSyncLowSpeed::ScopedSyncLowSpeed(SyncLowSpeed limit) {
    auto& cell = transfer_seam_cell();
    std::lock_guard lock(cell.lock);
    m_previous = std::exchange(cell.low_speed, limit);
}

ScopedSyncLowSpeed::~ScopedSyncLowSpeed() {
    auto& cell = transfer_seam_cell();
    std::lock_guard lock(cell.lock);
    cell.low_speed = m_previous;
}

SyncLowSpeed sync_low_speed() {
    auto& cell = transfer_seam_cell();
    std::lock_guard lock(cell.lock);
    return cell.low_speed;
}

// Without a test home the list is empty, whatever the cell holds.
std::vector<std::string> webdav_address_pins() {
    // The test home is asked at every use: pins left behind never reach a real run.
    if (!config::test_home_override()) return {};
    auto& cell = detail::webdav_address_pins_cell();
    std::lock_guard lock(cell.lock);
    return cell.pins;
}

namespace detail {
WebdavAddressPins& webdav_address_pins_cell() {
    static WebdavAddressPins cell;
    return cell;
}
} // namespace detail

} // namespace quvix::services::cloud_sync
