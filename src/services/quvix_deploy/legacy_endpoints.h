#pragma once
// The one-time move of stored legacy Quvix API endpoint addresses to the current ones. The
// maker's deployment service is not part of this build: start-up asks, and the answer is a
// failure, so the key that marks the move done is never set and a later build still runs it.

#include "app/app_state.h"
#include "core/result.h"

namespace quvix::services::quvix_deploy {

// True when something was migrated; a failure text otherwise (the next start tries again).
Result<bool> migrate_legacy_quvix_api_endpoints(const app::AppState& state);

} // namespace quvix::services::quvix_deploy
