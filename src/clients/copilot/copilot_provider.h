#pragma once
// The provider service's Copilot CLI steps: a Copilot provider is saved together with its
// entry in the CLI's providers.json when it brings its own model and is not the official card.
// The caller holds the Copilot client configuration lock.

#include "app/app_state.h"
#include "core/result.h"
#include "records/provider.h"

namespace quvix::clients::copilot {

// Saves the row and, when `write_live` and the card has a provider block and is not official,
// writes its entry (a new one refuses an entry of the same name already in the file).
Result<bool> save_copilot_provider_and_write_client(const app::AppState& state, const Provider& provider,
                                                    bool write_live, bool adding);

// A new Copilot provider: refused when its id is stored or already in providers.json.
Result<bool> add_new_copilot_provider(const app::AppState& state, const Provider& provider, bool write_live);

// The Copilot branch of a provider deletion: an official or provider-less card only loses its
// row; any other id also loses its providers.json entry, in one transaction with the row.
Result<void> delete_copilot_provider_and_entry(const app::AppState& state, const std::string& id);

} // namespace quvix::clients::copilot
