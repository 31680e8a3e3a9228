#pragma once
// DeepSeek Harness providers in the catalogue: each change runs one DeepSeek Harness write
// plan whose follow-up step is the provider's database row, so the profiles and the row
// change together and the files are put back when the row cannot be saved.
//
// The caller holds the app's client configuration lock (`lock_client_config_for_app`).

#include <string>

#include "app/app_state.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::dsh {

// Writes the provider into every profile (a new id must be new there when `adding`), then
// saves the row as given.
Result<void> save_dsh_provider_live(const app::AppState& state, const Provider& provider, bool adding);
// The add path: refuses an id already in the catalogue or in a profile, then saves the row
// and, with `write_live`, the profiles.
Result<bool> add_dsh_provider(const app::AppState& state, const Provider& provider, bool write_live);
// Takes the provider out of every profile, then marks the stored row as not live.
Result<void> remove_dsh_provider_from_live(const app::AppState& state, const std::string& id);
// Takes the provider out of every profile, then deletes the row.
Result<void> remove_dsh_provider_live(const app::AppState& state, const std::string& id);

} // namespace quvix::clients::dsh
