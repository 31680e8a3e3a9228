#include "commands/grokbuild_editor.h"

#include "app/live_commit.h"
#include "app_type.h"
#include "database/dao/providers.h"
#include "grokbuild_config/paths.h"
#include "live/live_engine.h"
#include "settings/accessors.h"

namespace quvix::commands {

namespace {

settings::CurrentProviderQueries provider_queries(database::DatabaseHandle& db) {
    settings::CurrentProviderQueries queries;
    queries.provider_exists = [&db](std::string_view id, std::string_view app_key) -> Result<bool> {
        auto provider = TRY(database::dao::query_provider_by_id(db, id, app_key));
        return provider.has_value();
    };
    queries.current_provider_id = [&db](std::string_view app_key) {
        return database::dao::query_current_provider_id(db, app_key);
    };
    return queries;
}

} // namespace

Result<std::optional<database::dao::Provider>> load_current_grokbuild_provider(const store::AppState& state) {
    if (!state.db) return AppError::database("数据库未打开");
    auto id = TRY(settings::get_current_provider_for_app(provider_queries(*state.db), AppType::Grokbuild));
    if (!id) return std::optional<database::dao::Provider>{};
    return database::dao::query_provider_by_id(*state.db, *id, app_type_as_str(AppType::Grokbuild));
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
