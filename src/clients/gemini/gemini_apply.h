#pragma once
// The Gemini key-field editor and live write wired to the application: its database, the
// engine directory and Gemini CLI's `.env` and settings.json. The provider services reach
// Gemini through these: the editor view, the live write after an editor save, and the write
// of a switch or an application of a provider.

#include <optional>
#include <string>

#include "app/app_state.h"
#include "clients/gemini/gemini_editor.h"

namespace quvix::clients::gemini {

GeminiLiveContext gemini_live_context_for(const app::AppState& state);

Result<Json> gemini_editor_view(const app::AppState& state, const Json& settings,
                                const std::optional<std::string>& category);

// After a save: `current` is the saved provider when it is the app's current one (its
// projection is written, as a switch when `added`), none otherwise (the edits alone).
Result<void> gemini_editor_save_live(const app::AppState& state, const GeminiEditorMerge& merge,
                                     const std::optional<Provider>& current, bool added);

Result<void> apply_gemini_provider(const app::AppState& state, const Provider& provider);
Result<void> switch_gemini_provider(const app::AppState& state, const Provider& provider);

} // namespace quvix::clients::gemini
