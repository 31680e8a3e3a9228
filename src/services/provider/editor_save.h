#pragma once
// Saves from the key-field editor of Claude, Codex, Gemini and Grok Build providers: the
// submitted settings are merged three ways (stored, loaded base, edited) instead of stored as
// sent, the provider is saved, the live files are written when the provider is (or becomes)
// the current one, and the catalogue is put back when that live write fails.
//
// Every save holds the app's client configuration lock from its settle check to its restore,
// so two saves, or a save and a switch, never interleave their file writes.

#include <optional>
#include <string>

#include "records/app_type.h"
#include "format/toml/toml_edit.h"
#include "records/provider.h"
#include "core/result.h"
#include "app/app_state.h"

namespace quvix::services::provider {

enum class EditorSaveMode : std::uint8_t { Add, Update };

// Claude only: fills the per-tier default model variables from the older ones and drops
// ANTHROPIC_SMALL_FAST_MODEL. Other apps are left alone.
void normalize_claude_provider_models(AppType app, Provider& provider);
// True when the settings changed.
bool normalize_claude_model_env(Json& settings);

// True when the live write succeeded. Otherwise the row is put back as `previous` (or
// deleted), unless the live engine still holds an unfinished write of the app that will be
// completed or rolled back later; the live error is returned either way.
Result<bool> restore_provider_after_live_failure(const store::AppState& state, AppType app, const std::string& id,
                                                 const std::optional<Provider>& previous, Result<void> live_result);

Result<bool> add_claude_provider_from_editor(const store::AppState& state, Provider provider,
                                             const live::EditorSave& payload);
Result<bool> save_codex_provider_from_editor(const store::AppState& state, Provider provider,
                                             const live::EditorSave& payload, EditorSaveMode mode);
Result<bool> save_gemini_grokbuild_provider_from_editor(const store::AppState& state, AppType app, Provider provider,
                                                        const live::EditorSave& payload, EditorSaveMode mode);

} // namespace quvix::services::provider
