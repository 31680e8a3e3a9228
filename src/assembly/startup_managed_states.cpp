#include "assembly/startup_managed_states.h"

#include <spdlog/spdlog.h>

#include "app/application.h"
#include "clients/claude/accounts/account_manager.h"
#include "clients/codex/codex_config.h"
#include "commands/app_update.h"
#include "core/log/logging.h"
#include "services/agy_account/account_manager.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/signin/codex/account_quota.h"
#include "services/signin/codex_oauth.h"
#include "services/signin/copilot_xai.h"
#include "services/skill/service_state.h"
#include "services/update/update_http.h"
#include "services/update/updater.h"

namespace quvix {

void register_updater_at_startup(Application& app) {
    auto built = shell::UpdaterBuilder(shell::default_updater_config(), shell::curl_http_fetcher()).build();
    if (!built) {
        shell::log_target("quvix_lib")->warn("初始化 Updater 插件失败，已跳过：{}", built.error().display());
        return;
    }
    (void)app_update_service(app);
}

bool init_desktop_app_manager(Application& app, const std::filesystem::path& data_dir) {
    namespace manager = services::desktop_app_manager;
    manager::set_manager_data_dir(data_dir / "desktop-clients");
    manager::set_codex_home_resolver([] { return codex_config::get_codex_config_dir(); });
    auto state = manager::new_desktop_app_manager_state();
    if (!state) {
        shell::log_target("quvix_lib")->debug("○ Desktop-app manager not started: {}", state.error().display());
        return false;
    }
    return app.manage(std::move(*state));
}

void register_skill_service_state(Application& app) {
    app.manage(std::make_shared<services::skill::SkillServiceState>());
}

void register_account_managers_at_startup(Application& app, const store::AppState& state,
                                          const std::filesystem::path& data_dir) {
    auto log = shell::log_target("quvix_lib");
    // "initialized" is logged only for a manager that exists: the page reads a missing state
    // as "sign-in not available", which is the truth in a build without it.
    if (auto copilot = services::signin::create_copilot_auth_manager(data_dir); copilot) {
        app.manage(std::make_shared<services::signin::CopilotAuthState>(
            services::signin::CopilotAuthState{.manager = std::move(*copilot)}));
        log->info("✓ CopilotAuthManager initialized");
    } else {
        log->debug("○ CopilotAuthManager not initialized: {}", copilot.error().display());
    }
    // The commands get the same manager the application state holds.
    auto codex = std::make_shared<services::signin::CodexOAuthState>(services::signin::CodexOAuthState{
        std::dynamic_pointer_cast<services::signin::CodexOAuthManager>(state.codex_oauth)});
    if (!codex->manager) codex = services::signin::create_codex_oauth_state(data_dir);
    // Codex providers bound to an account read their quota with the manager's tokens.
    services::signin::codex::install_codex_quota_sources(codex->manager);
    app.manage(std::move(codex));
    log->info("✓ CodexOAuthManager initialized");
    if (auto xai = services::signin::create_xai_oauth_manager(data_dir); xai) {
        app.manage(std::make_shared<services::signin::XaiOAuthState>(
            services::signin::XaiOAuthState{.manager = std::move(*xai)}));
        log->info("✓ XaiOAuthManager initialized");
    } else {
        log->debug("○ XaiOAuthManager not initialized: {}", xai.error().display());
    }
    if (auto agy = services::agy_account::create_agy_account_state(data_dir); agy)
        app.manage(std::move(*agy));
    else
        log->debug("○ Antigravity account manager not initialized: {}", agy.error().display());
    if (auto claude = clients::claude_account::create_claude_account_state(data_dir); claude)
        app.manage(std::move(*claude));
    else
        log->debug("○ Claude account manager not initialized: {}", claude.error().display());
}

} // namespace quvix
