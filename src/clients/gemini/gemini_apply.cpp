/*
 * Binds the editor and live-write functions, which work on an explicit context, to the application
 * state. Each call builds a fresh context from the state's database and passes it on, so nothing
 * is cached between calls.
 */
#include "clients/gemini/gemini_apply.h"

#include "clients/shared/live_commit_services.h"

namespace quvix::clients::gemini {

GeminiLiveContext gemini_live_context_for(const app::AppState& state) {
    return gemini_live_context(shared::live_commit_services(state.db));
}

Result<Json> gemini_editor_view(const app::AppState& state, const Json& settings,
                                const std::optional<std::string>& category) {
    auto view = TRY(build_gemini_editor_view(gemini_live_context_for(state), settings, category));
    return shared::write_json_editor_view(view);
}

// An empty `current` becomes a null pointer, which the writer takes as edits only.
Result<void> gemini_editor_save_live(const app::AppState& state, const GeminiEditorMerge& merge,
                                     const std::optional<Provider>& current, bool added) {
    return write_gemini_editor_live(gemini_live_context_for(state), merge, current ? &*current : nullptr, added);
}

// The call inside picks the overload that takes a context, so this does not call itself; the
// switch below works the same way.
Result<void> apply_gemini_provider(const app::AppState& state, const Provider& provider) {
    return apply_gemini_provider(gemini_live_context_for(state), provider);
}

Result<void> switch_gemini_provider(const app::AppState& state, const Provider& provider) {
    return switch_gemini_provider(gemini_live_context_for(state), provider);
}

} // namespace quvix::clients::gemini
