#pragma once
// The database steps the Copilot CLI configuration writer runs inside its file transaction:
// its files are restored when one of these fails.

#include <string_view>

#include "app/app_state.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::copilot {

// Saves the provider under `copilot`; its stored endpoint rows stay as they are.
Result<void> upsert_copilot_provider_row(const app::AppState& state, const Provider& provider);

// Marks the stored Copilot provider as no longer managing the live configuration; an id with
// no Copilot row is nothing to do.
Result<void> clear_copilot_provider_live_managed(const app::AppState& state, std::string_view id);

} // namespace quvix::clients::copilot
