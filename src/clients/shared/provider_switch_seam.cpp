#include "clients/shared/provider_switch_seam.h"

#include <mutex>

namespace quvix::clients::shared {

namespace {

// Function-local, so the services' load-time install finds them built whatever the order in
// which the objects are initialised.
std::mutex& provider_switch_seam_mutex() {
    static std::mutex m;
    return m;
}
ProviderSwitchFn& provider_switch_seam_slot() {
    static ProviderSwitchFn fn;
    return fn;
}

} // namespace

void install_provider_switch(ProviderSwitchFn fn) {
    std::lock_guard lock(provider_switch_seam_mutex());
    provider_switch_seam_slot() = std::move(fn);
}

Result<SwitchResult> switch_provider_through_seam(const app::AppState& state, AppType app, const std::string& id) {
    ProviderSwitchFn fn;
    {
        std::lock_guard lock(provider_switch_seam_mutex());
        fn = provider_switch_seam_slot();
    }
    if (!fn) return AppError::message("The provider switch is not available in this build");
    return fn(state, app, id);
}

} // namespace quvix::clients::shared
