#pragma once
// After the database was replaced (a restore, an SQL import, a sync download): the providers
// the program had written into an additive client's files and that the new database no longer
// holds leave those files, or the next start would take them back in as the user's own and
// hand them on with the next upload.

#include <utility>
#include <vector>

#include "app/app_state.h"
#include "core/result.h"
#include "records/app_type.h"
#include "records/provider.h"

namespace quvix::services::provider {

// The providers the replaced database held for the additive clients, read just before the
// replacement: the only record of what the program wrote into their files.
struct AdditiveProvidersBefore {
    std::vector<std::pair<AppType, std::vector<Provider>>> by_app;
};
// Empty (removing nothing) when the database cannot be read.
AdditiveProvidersBefore capture_additive_providers(const app::AppState& state);

// Each provider of `before` that its client no longer has in the new database leaves the
// client's files (copied aside first) while its entry is still the one the program wrote; one
// the program never wrote there (not managed live) is left alone. An entry changed since, or
// one the client cannot compare, stays, and the error names it with its client. Goes on past
// failures and reports them together.
Result<void> remove_additive_providers_dropped_by_replacement(const app::AppState& state,
                                                              const AdditiveProvidersBefore& before);

} // namespace quvix::services::provider
