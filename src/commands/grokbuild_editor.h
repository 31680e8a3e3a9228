#pragma once
// The Grok Build key-field editor and live write as the provider commands reach them: wired
// to the application's database, engine directory and Grok Build's `config.toml`.
// `get_provider_editor_view` dispatches its grokbuild arm to the view; `add_provider` and
// `update_provider` with an `editorSave` call the merge, then the live write.

#include <optional>
#include <string>

#include "clients/grokbuild/grokbuild_editor.h"
#include "app/app_state.h"

namespace quvix::commands {

// The current Grok Build provider record (the current-provider setting first, else the
// database's current flag); none when there is none.
Result<std::optional<database::dao::Provider>> load_current_grokbuild_provider(const store::AppState& state);

live::grokbuild::GrokBuildEditorEnv grokbuild_editor_env(const store::AppState& state);

Result<live::ProviderEditorView> grokbuild_editor_view(const store::AppState& state, const Json& settings,
                                                       const std::optional<std::string>& category);

Result<void> grokbuild_editor_save_live(const store::AppState& state, const live::EditorMerge& merge,
                                        const std::optional<database::dao::Provider>& stored,
                                        const std::optional<database::dao::Provider>& current, bool added);

// The provider service's and provider application's write of one Grok Build provider.
Result<void> apply_grokbuild_provider(const store::AppState& state, const std::string& op,
                                      const std::optional<database::dao::Provider>& previous,
                                      const database::dao::Provider& provider,
                                      const std::optional<std::string>& provider_id);

} // namespace quvix::commands
