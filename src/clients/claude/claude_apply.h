#pragma once
// The Claude Code key-field editor and live write wired to the application: its database,
// data directories, Claude Code's settings file and the official card's sign-in swap. The
// provider services reach Claude through these: the editor view, the live write after an
// editor save, and the write of a switch or an application of a provider.

#include <optional>
#include <string>

#include "app/app_state.h"
#include "clients/claude/claude_editor.h"
#include "records/app_type.h"

namespace quvix::clients::claude {

ClaudeLiveContext claude_live_context_for(const app::AppState& state);

// The view for the edited settings, projected over the current Claude provider's keys.
Result<Json> claude_editor_view(const app::AppState& state, const Json& settings);

// After a save stored `saved` (`stored`: its version before the save, none for a new one):
// mode Switch for the app's first provider, Apply for the current one, EditsOnly otherwise.
Result<void> claude_editor_save_live(const app::AppState& state, const ClaudeEditorMerge& merge,
                                     format::toml::ConflictPolicy policy, const Provider& saved,
                                     const std::optional<Provider>& stored, ClaudeLiveMode mode);

// "switch" when `provider_id` is given (the provider becomes current), else "apply".
Result<void> apply_claude_provider(const app::AppState& state, const std::optional<Provider>& previous,
                                   const Provider& provider, const std::optional<std::string>& provider_id);

} // namespace quvix::clients::claude
