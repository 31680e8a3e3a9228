#pragma once
// The stored row of a provider around a live write: whether it is the current one, and how it
// is put back when the write into the client's files failed.

#include <optional>
#include <string>

#include "app/app_state.h"
#include "core/result.h"
#include "records/app_type.h"
#include "records/provider.h"

namespace quvix::clients::shared {

// Whether `id` is the app's current provider; without an id, whether the app has none.
Result<bool> is_current_provider(const app::AppState& state, AppType app, const std::optional<std::string>& id);

// The stored provider `id` of `app`, read from the app's list as the common switch reads it;
// "provider not found" when there is none.
Result<Provider> stored_provider_of_app(const app::AppState& state, AppType app, const std::string& id);

// True when the live write succeeded. Otherwise the row is put back as `previous` (or
// deleted), unless the live engine still holds an unfinished write of the app that will be
// completed or rolled back later; the live error is returned either way.
Result<bool> restore_provider_after_live_failure(const app::AppState& state, AppType app, const std::string& id,
                                                 const std::optional<Provider>& previous, Result<void> live_result);

// What every save from the key-field editor does to the merged provider before it is stored:
// the client's check, the usage-script clean-up and (adds of some clients) the common
// configuration flag.
Result<void> prepare_editor_save(AppType app, Provider& provider, bool common_config);

} // namespace quvix::clients::shared
