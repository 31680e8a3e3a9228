#pragma once
// DeepSeek Harness' profiles as the live facet sees them: every file its writes touch, the
// write its own provider service saves a card with, and the profiles rebuilt from the rows.

#include <filesystem>
#include <vector>

#include "app/app_state.h"
#include "core/result.h"
#include "database/database.h"
#include "records/provider.h"

namespace quvix::clients::dsh {

// Every profile's patch, the home patch and the shared credentials.
std::vector<std::filesystem::path> dsh_live_files();
// The card into every profile and its row saved, under the files' locks.
Result<void> write_dsh_provider_everywhere(const app::AppState& state, const Provider& provider);
// Profiles created since the last write (a new `headless` patch, say) get every managed
// provider and every server switched on for DeepSeek Harness.
Result<void> fill_dsh_profiles_from_rows(database::DatabaseHandle& db);

} // namespace quvix::clients::dsh
