/*
 * Puts the process-wide cells behind the shared HTTP client into the states tests need, taking the
 * same write locks as the production code.
 */
#include "network/shared_client_testing.h"

#include <mutex>
#include <stdexcept>

#include "network/http_client.h"
#include "network/shared_client.h"

namespace quvix::network {

// Replaces the whole list; an empty vector removes all pins.
void set_pinned_hosts_for_testing(std::vector<std::string> connect_to) {
    auto& pins = detail::pinned_hosts_cell();
    std::unique_lock lock(pins.lock);
    pins.connect_to = std::move(connect_to);
}

void resume_transfers_for_testing() { detail::transfers_stopped_flag().store(false); }

// The first lock is released before the second is taken, as elsewhere. Pinned hosts and the direct
// loopback client are not reset.
void reset_global_http_client_for_testing() {
    {
        auto& cell = detail::client_cell();
        std::unique_lock lock(cell.lock);
        cell.client.reset();
        cell.set = false;
        cell.poisoned = false;
    }
    auto& cell = detail::url_cell();
    std::unique_lock lock(cell.lock);
    cell.url.reset();
    cell.set = false;
    cell.poisoned = false;
}

namespace {

// Throws through change_locked_cell, so the real poisoning path runs. `set` and the stored value
// stay as they were.
template <class Cell> void poison_testing_cell(Cell& cell) {
    std::unique_lock lock(cell.lock);
    try {
        detail::change_locked_cell(cell, [] { throw std::runtime_error("a writer failed while holding the lock"); });
    } catch (const std::runtime_error&) {
    }
}

} // namespace

void poison_global_http_client_for_testing(bool client_cell, bool url_cell) {
    // The parameters hide the cell functions of the same names, hence the detail:: prefix.
    if (client_cell) poison_testing_cell(detail::client_cell());
    if (url_cell) poison_testing_cell(detail::url_cell());
}

} // namespace quvix::network
