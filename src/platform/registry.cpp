#include "platform/registry.h"

#include <atomic>

namespace quvix::platform {

namespace detail {
// The registry of the running OS; defined by the implementation of each platform.
Registry& os_registry();
// Whether the OS's registry is one other programs read (false for a stand-in).
bool os_registry_is_shared();
} // namespace detail

namespace {
std::atomic<Registry*> g_registry_override{nullptr};
} // namespace

std::atomic<Registry*>& detail::registry_override_slot() { return g_registry_override; }

bool is_string_type(RegistryValueType type) {
    return type == RegistryValueType::String || type == RegistryValueType::ExpandString ||
           type == RegistryValueType::MultiString;
}

Registry& system_registry() {
    if (Registry* r = g_registry_override.load()) return *r;
    return detail::os_registry();
}

bool system_registry_is_shared() { return g_registry_override.load() != nullptr || detail::os_registry_is_shared(); }

// The texts Windows gives for these two codes.
IoError registry_not_found_error() { return IoError{2, "The system cannot find the file specified."}; }
IoError registry_access_denied_error() { return IoError{5, "Access is denied."}; }

} // namespace quvix::platform
