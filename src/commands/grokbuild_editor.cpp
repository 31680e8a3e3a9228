#include "commands/grokbuild_editor.h"

#include "clients/live_commit.h"
#include "records/app_type.h"
#include "database/dao/providers.h"
#include "clients/grokbuild/paths.h"
#include "live/live_engine.h"
#include "settings/accessors.h"
#include "settings/current_provider.h"

namespace quvix::commands {

Result<std::optional<database::dao::Provider>> load_current_grokbuild_provider(const store::AppState& state) {
    if (!state.db) return AppError::database("数据库未打开");
    return store::load_current_provider(*state.db, AppType::Grokbuild);
}

live::grokbuild::GrokBuildEditorEnv grokbuild_editor_env(const store::AppState& state) {
    live::grokbuild::GrokBuildEditorEnv env;
    env.services = live_commit_services(state.db);
    env.engine_dir = live::quvix_data_dir();
    env.config_path = grokbuild_config::get_grok_build_config_toml_path().string();
    // The state outlives every command that uses this environment.
    env.current_provider = [&state] { return load_current_grokbuild_provider(state); };
    return env;
}

Result<live::ProviderEditorView> grokbuild_editor_view(const store::AppState& state, const Json& settings,
                                                       const std::optional<std::string>& category) {
    return live::grokbuild::build_grokbuild_editor_view(grokbuild_editor_env(state), settings, category);
}

Result<void> grokbuild_editor_save_live(const store::AppState& state, const live::EditorMerge& merge,
                                        const std::optional<database::dao::Provider>& stored,
                                        const std::optional<database::dao::Provider>& current, bool added) {
    return live::grokbuild::write_grokbuild_editor_save_live(grokbuild_editor_env(state), merge, stored, current,
                                                             added);
}

Result<void> apply_grokbuild_provider(const store::AppState& state, const std::string& op,
                                      const std::optional<database::dao::Provider>& previous,
                                      const database::dao::Provider& provider,
                                      const std::optional<std::string>& provider_id) {
    std::optional<live::grokbuild::GrokBuildProviderRef> previous_ref;
    if (previous) previous_ref = live::grokbuild::grokbuild_provider_ref(*previous);
    return live::grokbuild::apply_grokbuild_provider_live(
        live_commit_services(state.db), live::quvix_data_dir(),
        grokbuild_config::get_grok_build_config_toml_path().string(), op, previous_ref,
        live::grokbuild::grokbuild_provider_ref(provider), provider_id);
}

} // namespace quvix::commands
