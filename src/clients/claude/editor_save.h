#pragma once
// Saves of Claude providers from the key-field editor: the submitted settings are merged three
// ways (stored, loaded base, edited), the provider is stored, and the live settings file gets
// the user's own edits and, when the provider is (or becomes) current, its projection. The row
// is put back when that live write fails. Every save holds the client's configuration lock from
// its settle check to its restore.

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "format/toml/toml_edit.h"
#include "records/provider.h"

namespace quvix::clients::claude {

// Fills the per-tier default model variables from the older ones and drops
// ANTHROPIC_SMALL_FAST_MODEL. True when the settings changed.
bool normalize_claude_model_env(Json& settings);

Result<bool> add_claude_provider_from_editor(const app::AppState& state, Provider provider,
                                             const format::toml::EditorSave& payload);
Result<bool> update_claude_provider_from_editor(const app::AppState& state, Provider provider,
                                                const format::toml::EditorSave& payload);

} // namespace quvix::clients::claude
