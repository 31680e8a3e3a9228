#pragma once
// The Claude Code key-field editor and live write as the provider commands reach them: wired
// to the application's database, data directories and Claude Code's settings file.
// `get_provider_editor_view` dispatches its claude arm to the view; `add_provider` and
// `update_provider` with an `editorSave` call the merge, then the editor's live write; a switch,
// the first provider of the app and provider application call `apply_claude_provider`.

#include <optional>
#include <string>
#include <vector>

#include "records/app_type.h"
#include "clients/claude/claude_editor.h"
#include "app/app_state.h"

namespace quvix::commands {

// The app's current provider record: the current-provider setting while its row exists, else
// the database's current flag; none when the app has none.
Result<std::optional<Provider>> load_current_provider_record(const store::AppState& state, AppType app);

live::claude::ClaudeLiveContext claude_live_context_for(const store::AppState& state);

// The view for the edited settings, projected over the current Claude provider's keys.
Result<Json> claude_editor_view(const store::AppState& state, const Json& settings);

// After a save stored `saved` (`stored`: its version before the save, none for a new one):
// mode Switch for the app's first provider, Apply for the current one, EditsOnly otherwise.
Result<void> claude_editor_save_live(const store::AppState& state, const live::claude::ClaudeEditorMerge& merge,
                                     live::ConflictPolicy policy, const Provider& saved,
                                     const std::optional<Provider>& stored, live::claude::ClaudeLiveMode mode);

// "switch" when `provider_id` is given (the provider becomes current), else "apply".
Result<void> apply_claude_provider(const store::AppState& state, const std::optional<Provider>& previous,
                                   const Provider& provider, const std::optional<std::string>& provider_id);

} // namespace quvix::commands
