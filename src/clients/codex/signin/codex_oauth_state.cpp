#include "clients/codex/signin/codex_oauth_state.h"

#include <spdlog/spdlog.h>

#include "app/application.h"
#include "clients/codex/signin/account_quota.h"
#include "core/log/logging.h"

namespace quvix::clients::codex::signin {

std::shared_ptr<CodexOAuthState> create_codex_oauth_state(const std::filesystem::path& data_dir) {
    return std::make_shared<CodexOAuthState>(CodexOAuthState{CodexOAuthManager::create(data_dir)});
}

void add_codex_oauth_to_app_state(app::AppState& state, const std::filesystem::path& data_dir) {
    auto manager = CodexOAuthManager::create(data_dir);
    // The live write's face keeps the whole manager alive.
    state.codex_oauth = std::shared_ptr<clients::codex::CodexAccountAccess>(manager, &manager->live());
}

void register_codex_oauth_state(app::Application& app, const app::AppState& state,
                                const std::filesystem::path& data_dir) {
    auto codex = std::make_shared<CodexOAuthState>();
    if (auto* live = dynamic_cast<CodexLiveAccounts*>(state.codex_oauth.get()))
        codex->manager = std::shared_ptr<CodexOAuthManager>(state.codex_oauth, &live->owner());
    else
        codex = create_codex_oauth_state(data_dir);
    install_codex_quota_sources(codex->manager);
    app.manage(std::move(codex));
    core::log::log_target("quvix_lib")->info("✓ CodexOAuthManager initialized");
}

void flush_codex_oauth_state(app::Application& app) {
    if (auto* codex = app.try_state<CodexOAuthState>(); codex && codex->manager)
        codex->manager->store().flush_unsaved_changes();
}

} // namespace quvix::clients::codex::signin
