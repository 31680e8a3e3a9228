#pragma once
// The user's order of an app's provider cards, kept as each provider's `sortIndex`.

#include <vector>

#include "app/app_state.h"
#include "core/result.h"
#include "records/app_type.h"
#include "records/provider.h"

namespace quvix::services::provider {

// One transaction: every (id, sortIndex) pair in the order given, matched on id and app, so
// an id of another app or an unknown id changes nothing. A failure stores nothing.
Result<bool> save_provider_sort_order(const app::AppState& state, AppType app,
                                      const std::vector<ProviderSortUpdate>& updates);

} // namespace quvix::services::provider
