#pragma once
// The Grok Build key-field editor and live write wired to the application: its database,
// the engine directory and Grok Build's `config.toml`. The provider services reach Grok
// Build through these: the editor view, the live write after an editor save, and the write
// of a switch or an application of a provider.

#include <optional>
#include <string>

#include "app/app_state.h"
#include "clients/grokbuild/grokbuild_editor.h"

namespace quvix::clients::grokbuild {

// The current Grok Build provider record (the current-provider setting first, else the
// database's current flag); none when there is none.
Result<std::optional<database::dao::Provider>> load_current_grokbuild_provider(const app::AppState& state);

GrokBuildEditorEnv grokbuild_editor_env(const app::AppState& state);

Result<format::toml::ProviderEditorView> grokbuild_editor_view(const app::AppState& state, const Json& settings,
                                                               const std::optional<std::string>& category);

Result<void> grokbuild_editor_save_live(const app::AppState& state, const format::toml::EditorMerge& merge,
                                        const std::optional<database::dao::Provider>& stored,
                                        const std::optional<database::dao::Provider>& current, bool added);

// The provider service's and provider application's write of one Grok Build provider.
Result<void> apply_grokbuild_provider(const app::AppState& state, const std::string& op,
                                      const std::optional<database::dao::Provider>& previous,
                                      const database::dao::Provider& provider,
                                      const std::optional<std::string>& provider_id);

} // namespace quvix::clients::grokbuild
