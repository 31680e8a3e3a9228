#pragma once
// The current provider of a client as the settings and the database resolve it, and the
// client's configuration lock once its unfinished live operation is settled: what a client's
// own writers and the provider services both ask before they touch a client's files.

#include <optional>
#include <string>

#include "app/app_state.h"
#include "core/result.h"
#include "live/mode/mode_controller.h"
#include "records/app_type.h"
#include "records/provider.h"

namespace quvix::clients::shared {

// The app's current provider row: the settings' id while its row exists, else the
// database's flag; none when there is none or the row is gone.
Result<std::optional<Provider>> load_current_provider_record(const app::AppState& state, AppType app);
// The current provider id as the settings/database resolve it (switch-app rule for every app).
Result<std::optional<std::string>> get_current_provider_for_app(const app::AppState& state, AppType app);

// The app's lock after its unfinished live operation has been finished or rolled back;
// "mode.unsettled" when that is impossible.
Result<live::mode::ClientConfigGuard> settle_client_config_for_app(const app::AppState& state, AppType app);

} // namespace quvix::clients::shared
