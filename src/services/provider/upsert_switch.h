#pragma once
// Saving one provider and making it its app's current provider as one step, for callers that
// build the provider themselves (the maker-service account deployments). A failed switch
// undoes the save: a new row is deleted again, an existing one is saved again as it was.

#include "app/app_state.h"
#include "core/result.h"
#include "records/app_type.h"
#include "records/provider.h"

namespace quvix::services::provider {

// Holds the app's settled client configuration lock throughout, so no other live write of the
// app lands between the save, the switch and the undo. A failed undo joins both errors:
// "{switch error}; 恢复分组失败: {undo error}".
Result<void> upsert_and_switch_provider(const app::AppState& state, AppType app, const Provider& provider);

} // namespace quvix::services::provider
