#pragma once
// The Gemini key-field editor and live write as the provider commands reach them: wired to the
// application's database, the engine directory and Gemini CLI's `.env` and settings.json.
// `get_provider_editor_view` dispatches its gemini arm to the view; `add_provider` and
// `update_provider` with an `editorSave` call the merge, then the editor's live write; a switch
// and provider application call `switch_gemini_provider` / `apply_gemini_provider`.

#include <optional>
#include <string>

#include "clients/gemini/gemini_editor.h"
#include "app/app_state.h"

namespace quvix::commands {

live::gemini::GeminiLiveContext gemini_live_context_for(const store::AppState& state);

Result<Json> gemini_editor_view(const store::AppState& state, const Json& settings,
                                const std::optional<std::string>& category);

// After a save: `current` is the saved provider when it is the app's current one (its
// projection is written, as a switch when `added`), none otherwise (the edits alone).
Result<void> gemini_editor_save_live(const store::AppState& state, const live::gemini::GeminiEditorMerge& merge,
                                     const std::optional<Provider>& current, bool added);

Result<void> apply_gemini_provider(const store::AppState& state, const Provider& provider);
Result<void> switch_gemini_provider(const store::AppState& state, const Provider& provider);

} // namespace quvix::commands
