#include "network/endpoints.h"

#include <mutex>

namespace quvix::network {

namespace {
std::mutex g_mutex;
VendorEndpoints& table() {
    static VendorEndpoints endpoints;
    return endpoints;
}
} // namespace

VendorEndpoints vendor_endpoints() {
    std::lock_guard lock(g_mutex);
    return table();
}

ScopedVendorEndpoints::ScopedVendorEndpoints(VendorEndpoints endpoints) {
    std::lock_guard lock(g_mutex);
    m_previous = std::move(table());
    table() = std::move(endpoints);
}

ScopedVendorEndpoints::~ScopedVendorEndpoints() {
    std::lock_guard lock(g_mutex);
    table() = std::move(m_previous);
}

} // namespace quvix::network
