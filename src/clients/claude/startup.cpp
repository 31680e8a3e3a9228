#include "clients/claude/startup.h"

#include <spdlog/spdlog.h>

#include "app/application.h"
#include "clients/claude/accounts/shared_layer.h"
#include "clients/claude/claude_official.h"
#include "clients/claude/signin/account_state.h"
#include "config/paths.h"
#include "core/log/logging.h"

namespace quvix::clients::claude {

void register_claude_sign_in_state(app::Application& app, const app::AppState&, const std::filesystem::path& data_dir) {
    if (auto claude = signin::create_claude_account_state(data_dir); claude)
        app.manage(std::move(*claude));
    else
        core::log::log_target("quvix_lib")
            ->debug("○ Claude account manager not initialized: {}", claude.error().display());
}

void recover_claude_in_background(database::DatabaseHandle& db) {
    recover_claude_official_switch(db);
    accounts::sync_claude_account_shared_layers(config::resolve_app_config_dir());
}

} // namespace quvix::clients::claude
