#pragma once
// Saves of Codex providers: from the key-field editor (merged three ways against the stored
// provider, the editor's draft or the user's own options in the live file) and the checked
// update of a stored provider. The row is put back when the live write fails.

#include <optional>

#include "app/app_state.h"
#include "clients/client.h"
#include "core/result.h"
#include "format/toml/toml_edit.h"
#include "records/provider.h"

namespace quvix::clients::codex {

Result<bool> save_codex_provider_from_editor(const app::AppState& state, Provider provider,
                                             const format::toml::EditorSave& payload, clients::EditorSaveMode mode);

// A stored Codex provider saved again: the row, and the live files when it is the current one.
Result<bool> update_codex_provider(const app::AppState& state, const Provider& provider,
                                   const std::optional<Provider>& previous, bool is_current);

} // namespace quvix::clients::codex
