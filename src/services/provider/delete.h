#pragma once
// Deleting one provider of one app: its row and, for the additive apps whose live file holds
// it, its entry there (the entry first, then the row). Switch apps refuse to delete the
// provider they are using.

#include <string>

#include "app/app_state.h"
#include "core/result.h"
#include "records/app_type.h"

namespace quvix::services::provider {

Result<void> delete_provider_for_app(const app::AppState& state, AppType app, const std::string& id);

// True when `id` is the app's current provider as the program reports it: the settings' choice
// while its row exists, else the database's flag.
Result<bool> is_provider_current_for_app(const app::AppState& state, AppType app, const std::string& id);

} // namespace quvix::services::provider
