#include "clients/dsh/dsh_live.h"

#include "clients/dsh/dsh_credentials.h"
#include "clients/dsh/dsh_profile_sync.h"
#include "clients/dsh/dsh_profiles.h"
#include "clients/dsh/dsh_rows.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/providers.h"
#include "records/app_type.h"

namespace quvix::clients::dsh {

std::vector<std::filesystem::path> dsh_live_files() {
    std::vector<std::filesystem::path> files = list_dsh_profile_patch_paths();
    files.push_back(get_dsh_home_patch_path());
    files.push_back(get_dsh_credentials_path());
    return files;
}

Result<void> write_dsh_provider_everywhere(const app::AppState& state, const Provider& provider) {
    return save_dsh_provider_live(state, provider, false);
}

Result<void> fill_dsh_profiles_from_rows(database::DatabaseHandle& db) {
    DshOrderedJsonMap providers;
    for (auto& [id, provider] : TRY(database::dao::query_providers_of_app(db, app_type_as_str(AppType::Dsh))))
        if (provider.meta && provider.meta->liveConfigManaged == true)
            providers.emplace_back(id, provider.settingsConfig);
    DshOrderedJsonMap servers;
    for (auto& [id, server] : TRY(database::dao::query_all_mcp_servers(db)))
        if (mcp_apps_is_enabled(server.apps, AppType::Dsh)) servers.emplace_back(server.id, server.server);
    // Servers switched on for DeepSeek Harness create no profile where the client is not set up.
    if (providers.empty() && !dsh_path_exists(get_dsh_home_dir())) return ok();
    return rebuild_dsh_profiles(providers, servers);
}

} // namespace quvix::clients::dsh
