#pragma once
// OpenCode's own answers for its providers, which the module's records name: the form of a
// provider link, its live files and how they read, its check of a card, and the write of one
// card into its configuration.

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "clients/link_import.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::opencode {

// A provider link for OpenCode: one provider entry of its configuration, keyed by a slug.
Result<Json> opencode_link_settings(const LinkSettingsInput& input);

// Both names OpenCode may keep its configuration under.
std::vector<std::filesystem::path> opencode_live_file_paths();
// OpenCode's configuration as one value; a missing file is an error of its own.
Result<Json> read_opencode_live_settings();
// Whether OpenCode's configuration holds a provider entry under `id`.
Result<bool> opencode_live_holds(const std::string& id);

// OpenCode's own check of a card; Oh My OpenCode cards are checked when switched to.
Result<void> validate_opencode_provider(const Provider& provider);
// Writes one card's provider entry into OpenCode's configuration. A new id needs a complete
// definition: only an id OpenCode already has may lean on the definition found there.
Result<void> apply_opencode_provider_to_live(const app::AppState& state, const Provider& provider);

} // namespace quvix::clients::opencode
