#pragma once
// The whole provider switch, as a client's own code may need it (a migration that rewrote the
// current provider's stored text makes the live files follow). The switch belongs to the
// provider services above the clients: set-up installs it here at start
// (`services::provider::install_provider_switch_seam`), so the client asks through this seam
// instead of including them.

#include <functional>
#include <string>

#include "app/app_state.h"
#include "clients/switch_result.h"
#include "core/result.h"
#include "records/app_type.h"

namespace quvix::clients::shared {

using ProviderSwitchFn = std::function<Result<SwitchResult>(const app::AppState&, AppType, const std::string&)>;

// Installs the switch; set-up does so once, at start.
void install_provider_switch(ProviderSwitchFn fn);
// The installed switch of `app` to `id`; a clear error while none is installed.
Result<SwitchResult> switch_provider_through_seam(const app::AppState& state, AppType app, const std::string& id);

} // namespace quvix::clients::shared
