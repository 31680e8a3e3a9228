#pragma once
// The GitHub Copilot CLI's own provider service, which the module's records name: the CLI's
// files and the rows are kept together here, the provider services check a new or changed card
// and hand it over. Official cards (and cards without a provider block) are never written into
// the CLI's files.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "clients/switch_result.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "records/provider.h"

namespace quvix::clients::copilot {

// The CLI's default model names the current provider; a file of the CLI that cannot be read
// means "no current provider" to the page.
Result<std::string> copilot_current_for_page(const app::AppState& state);
// The stored Copilot providers brought in line with providers.json. A file that cannot be read
// leaves the list as stored; a row is written only when its settings or membership changed.
Result<database::dao::ProviderList> refresh_copilot_providers(const app::AppState& state, database::DatabaseHandle& db);

Result<SwitchResult> switch_copilot_provider(const app::AppState& state, const std::string& id);
Result<bool> save_updated_copilot_provider(const app::AppState& state, const Provider& provider,
                                           const std::optional<Provider>& previous, bool managed);
// Official cards were never written, so there is nothing of theirs to take out.
Result<void> remove_copilot_card_from_live(const app::AppState& state, const std::string& id);
void describe_imported_copilot_default(Provider& provider);

std::vector<std::filesystem::path> copilot_live_file_paths();
Result<void> validate_copilot_provider(const Provider& provider);
// Nothing to import while the CLI has no settings file at all, or runs GitHub's own default
// model.
Result<std::optional<Json>> read_copilot_live_for_import();
Result<bool> copilot_live_holds(const std::string& id);

} // namespace quvix::clients::copilot
