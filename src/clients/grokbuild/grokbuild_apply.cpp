/*
 * Binds the Grok Build editor and live writer to the running application. It gathers the commit
 * services, the engine directory and the path of the live file, and adds a callback that loads the
 * current provider on demand. The view and the editor save take these as one environment, while a
 * plain application passes them as separate arguments. No merging or projection happens here;
 * errors from below are returned unchanged.
 */
#include "clients/grokbuild/grokbuild_apply.h"

#include "clients/grokbuild/paths.h"
#include "clients/shared/live_commit_services.h"
#include "core/text/unicode.h"
#include "database/current_provider.h"
#include "live/live_engine.h"
#include "records/app_type.h"

namespace quvix::clients::grokbuild {

// Distinguishes two outcomes: an error when the database is unavailable or the load fails, and an
// empty optional when no provider is current.
Result<std::optional<database::dao::Provider>> load_current_grokbuild_provider(const app::AppState& state) {
    auto db = TRY(app::require_database(state));
    return database::load_current_provider(*db, AppType::Grokbuild);
}

// Assembled anew for each call, so the path of the live file is asked for each time and not
// remembered from an earlier command.
GrokBuildEditorEnv grokbuild_editor_env(const app::AppState& state) {
    GrokBuildEditorEnv env;
    env.services = shared::live_commit_services(state.db);
    env.engine_dir = live::quvix_data_dir();
    env.config_path = core::text::path_to_utf8(grokbuild::get_grok_build_config_toml_path());
    // The state outlives every command that uses this environment.
    env.current_provider = [&state] { return load_current_grokbuild_provider(state); };
    return env;
}

// The database is queried only if the view builder calls the callback, which it does after the
// settings have parsed. Unusable settings therefore open without a lookup.
Result<format::toml::ProviderEditorView> grokbuild_editor_view(const app::AppState& state, const Json& settings,
                                                               const std::optional<std::string>& category) {
    return build_grokbuild_editor_view(grokbuild_editor_env(state), settings, category);
}

// An empty current means the saved provider is not the live one, and added decides whether the
// write also makes it current.
Result<void> grokbuild_editor_save_live(const app::AppState& state, const format::toml::EditorMerge& merge,
                                        const std::optional<database::dao::Provider>& stored,
                                        const std::optional<database::dao::Provider>& current, bool added) {
    return write_grokbuild_editor_save_live(grokbuild_editor_env(state), merge, stored, current, added);
}

Result<void> apply_grokbuild_provider(const app::AppState& state, const std::string& op,
                                      const std::optional<database::dao::Provider>& previous,
                                      const database::dao::Provider& provider,
                                      const std::optional<std::string>& provider_id) {
    // Stays empty when there was no earlier provider, so the writer can tell that from an earlier
    // provider with empty settings.
    std::optional<GrokBuildProviderRef> previous_ref;
    if (previous) previous_ref = grokbuild_provider_ref(*previous);
    // Both records are reduced to the reference form the writer works with. The operation name and
    // provider_id are passed on as given, so the caller must choose a pair that fits.
    return apply_grokbuild_provider_live(shared::live_commit_services(state.db), live::quvix_data_dir(),
                                         core::text::path_to_utf8(grokbuild::get_grok_build_config_toml_path()), op,
                                         previous_ref, grokbuild_provider_ref(provider), provider_id);
}

} // namespace quvix::clients::grokbuild
