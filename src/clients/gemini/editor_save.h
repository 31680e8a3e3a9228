#pragma once
// Saves of Gemini providers from the key-field editor: the submitted settings are merged three
// ways (stored, loaded base, edited), the provider is stored, and the live files are written
// when the provider is (or becomes) the current one; the row is put back when that write
// fails. The save holds the client's configuration lock from its settle check to its restore.

#include "app/app_state.h"
#include "clients/client.h"
#include "core/result.h"
#include "format/toml/toml_edit.h"
#include "records/provider.h"

namespace quvix::clients::gemini {

Result<bool> save_gemini_provider_from_editor(const app::AppState& state, Provider provider,
                                              const format::toml::EditorSave& payload, clients::EditorSaveMode mode);

} // namespace quvix::clients::gemini
