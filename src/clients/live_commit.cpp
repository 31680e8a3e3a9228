#include "clients/live_commit.h"

#include "app/app_state.h"
#include "records/app_type.h"
#include "clients/claude_desktop/gateway_config.h"
#include "clients/codex/codex_config.h"
#include "clients/codex/managed_auth.h"
#include "clients/claude/paths.h"
#include "config/paths.h"
#include "database/dao/providers.h"
#include "clients/gemini/paths.h"
#include "clients/grokbuild/paths.h"
#include "clients/codex/codex_direct_auth.h"
#include "platform/desktop_clients.h"
#include "settings/accessors.h"

namespace quvix {

live::LiveCommitServices live_commit_services(database::SharedDatabase db) {
    live::LiveCommitServices services;
    services.set_current_provider = [db](const std::string& app_key, const std::string& provider_id) -> Result<void> {
        auto app = TRY(parse_app_type(app_key));
        TRY_VOID(settings::set_current_provider_id(app, provider_id));
        if (!db) return store::database_not_open();
        return database::dao::mark_provider_current(*db, app_type_as_str(app), provider_id);
    };
    return services;
}

std::vector<std::string> live_managed_files() {
    std::vector<std::string> files;
    for (const auto& path : {codex_config::get_codex_config_toml_path(), codex_config::get_codex_auth_json_path(),
                             codex_config::get_codex_model_catalog_path(), config::resolve_claude_settings_path(),
                             gemini_config::get_gemini_env_path(), gemini_config::get_gemini_settings_path(),
                             grokbuild_config::get_grok_build_config_toml_path()})
        files.push_back(config::path_to_text(path));
    // The Codex write's own two credential files in the data directory.
    files.push_back(config::path_to_text(codex_config::get_codex_managed_auth_marker_path()));
    files.push_back(config::path_to_text(live::codex::codex_login_stash_path(config::resolve_app_config_dir())));
    if (platform::claude_desktop_supported())
        for (const auto& path : claude_desktop_config::list_claude_desktop_config_paths())
            files.push_back(config::path_to_text(path));
    return files;
}

} // namespace quvix
