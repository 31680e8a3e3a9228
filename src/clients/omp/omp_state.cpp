#include "clients/omp/omp_state.h"

#include "clients/omp/omp_entries.h"
#include "clients/omp/omp_models.h"
#include "core/log/live_log.h"
#include "live/mode/mode_controller.h"

namespace quvix::clients::omp {

Result<PiCurrentState> read_omp_current_state() {
    auto guard = live::mode::lock_client_config_blocking(AppType::Omp);
    Json providers = TRY(read_omp_live_providers());
    PiCurrentState state;
    for (auto it = providers.begin(); it != providers.end(); ++it) state.enabledProviderIds.push_back(it.key());
    auto role = read_omp_default_role_provider();
    if (role)
        state.defaultProviderId = *role;
    else
        core::log::live_logger("quvix_lib::commands::omp")
            ->warn("Failed to read Oh My Pi default model: {}", role.error().display());
    return state;
}

} // namespace quvix::clients::omp
