#include "network/shared_client_testing.h"

#include <mutex>

#include "network/http_client.h"
#include "network/shared_client.h"

namespace quvix::network {

void set_pinned_hosts_for_testing(std::vector<std::string> connect_to) {
    auto& pins = detail::pinned_hosts_cell();
    std::unique_lock lock(pins.lock);
    pins.connect_to = std::move(connect_to);
}

void resume_transfers_for_testing() { detail::transfers_stopped_flag().store(false); }

void reset_global_http_client_for_testing() {
    {
        auto& cell = detail::client_cell();
        std::unique_lock lock(cell.lock);
        cell.client.reset();
        cell.set = false;
    }
    auto& cell = detail::url_cell();
    std::unique_lock lock(cell.lock);
    cell.url.reset();
    cell.set = false;
}

} // namespace quvix::network
