/*
 * Keeps one process-wide endpoint table behind a mutex; readers take a copy, and a scoped object
 * swaps another table in and later puts the old one back. Nested scopes must end in reverse order,
 * or an outer table returns too early.
 */
#include "network/endpoints.h"

#include <atomic>
#include <mutex>

namespace quvix::network {

namespace {
std::mutex g_mutex;
std::atomic<std::uint64_t> g_generation{0};
VendorEndpoints& table() {
    static VendorEndpoints endpoints;
    return endpoints;
}
} // namespace

std::uint64_t vendor_endpoints_generation() { return g_generation.load(); }

VendorEndpoints vendor_endpoints() {
    std::lock_guard lock(g_mutex);
    return table();
}

ScopedVendorEndpoints::ScopedVendorEndpoints(VendorEndpoints endpoints) {
    std::lock_guard lock(g_mutex);
    m_previous = std::move(table());
    table() = std::move(endpoints);
    ++g_generation;
}

ScopedVendorEndpoints::~ScopedVendorEndpoints() {
    std::lock_guard lock(g_mutex);
    table() = std::move(m_previous);
    ++g_generation;
}

} // namespace quvix::network
