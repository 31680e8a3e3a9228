#include "assembly/startup_managed_states.h"

#include <spdlog/spdlog.h>

#include "app/application.h"
#include "clients/registry.h"
#include "clients/shared/coding_plan_usage.h"
#include "clients/shared/tray_redraw.h"
#include "commands/app_update.h"
#include "core/log/logging.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/desktop_app_manager/msix_policy_tx.h"
#include "services/provider/usage/coding_plan_quota.h"
#include "services/signin/copilot/copilot_hooks.h"
#include "services/signin/copilot_xai.h"
#include "services/skill/service_state.h"
#include "services/tray/tray_model.h"
#include "services/update/update_http.h"
#include "services/update/updater.h"

namespace quvix::assembly {

void register_updater_at_startup(app::Application& app) {
    auto built = services::update::UpdaterBuilder(services::update::default_updater_config(),
                                                  services::update::curl_http_fetcher())
                     .build();
    if (!built) {
        core::log::log_target("quvix_lib")->warn("初始化 Updater 插件失败，已跳过：{}", built.error().display());
        return;
    }
    (void)commands::app_update_service(app);
}

bool init_desktop_app_manager(app::Application& app, const std::filesystem::path& data_dir) {
    namespace manager = services::desktop_app_manager;
    manager::set_manager_data_dir(data_dir / "desktop-clients");
    // The folder of the client whose configuration the desktop app shares, as its module gives
    // it, which never fails.
    manager::set_codex_home_resolver([] {
        for (const clients::ClientModule* module : clients::all_client_modules()) {
            if (!module->holds_desktop_app_data()) continue;
            auto dir = module->config_dir();
            return dir ? *dir : std::filesystem::path();
        }
        return std::filesystem::path();
    });
    auto state = manager::new_desktop_app_manager_state();
    if (!state) {
        core::log::log_target("quvix_lib")->debug("○ Desktop-app manager not started: {}", state.error().display());
        return false;
    }
    // Before the state is registered: no manager command can start an install while an
    // interrupted one is still being finished or rolled back.
    auto summary = manager::recover_install_transactions(*(*state)->operation_lock);
    // A policy change an MSIX deployment left unsettled is settled too (kept only when the
    // deployment is proven, else put back).
    (void)manager::recover_msix_policy_transactions((*state)->engine.get());
    app.manage(std::make_shared<manager::DesktopRecoverySummary>(manager::DesktopRecoverySummary{summary}));
    const bool registered = app.manage(std::move(*state));
    if (registered) core::log::log_target("quvix_lib")->info("✓ Desktop-app manager initialized");
    return registered;
}

bool desktop_operation_blocks_exit(app::Application& app) {
    auto* state = app.try_state<services::desktop_app_manager::ManagerState>();
    return state && state->operation_lock->is_busy();
}

void register_skill_service_state(app::Application& app) {
    app.manage(std::make_shared<services::skill::SkillServiceState>());
}

void register_account_managers_at_startup(app::Application& app, const app::AppState& state,
                                          const std::filesystem::path& data_dir) {
    auto log = core::log::log_target("quvix_lib");
    // "initialized" is logged only for a manager that exists: the page reads a missing state
    // as "sign-in not available", which is the truth in a build without it.
    std::shared_ptr<services::signin::CopilotAuthState> copilot_state;
    std::shared_ptr<services::signin::XaiOAuthState> xai_state;
    if (auto copilot = services::signin::create_copilot_auth_manager(data_dir); copilot) {
        copilot_state = std::make_shared<services::signin::CopilotAuthState>(
            services::signin::CopilotAuthState{.manager = std::move(*copilot)});
        app.manage(copilot_state);
        log->info("✓ CopilotAuthManager initialized");
    } else {
        log->debug("○ CopilotAuthManager not initialized: {}", copilot.error().display());
    }
    if (auto xai = services::signin::create_xai_oauth_manager(data_dir); xai) {
        xai_state = std::make_shared<services::signin::XaiOAuthState>(
            services::signin::XaiOAuthState{.manager = std::move(*xai)});
        app.manage(xai_state);
        log->info("✓ XaiOAuthManager initialized");
    } else {
        log->debug("○ XaiOAuthManager not initialized: {}", xai.error().display());
    }
    // The usage and quota queries and the stream check ask these managers from now on.
    services::signin::copilot::install_signin_hooks(copilot_state, xai_state);
    // The sign-in states that live in their clients' folders; the coding-plan usage their
    // quotas ask and the tray redraw their commands ask are registered first.
    app.manage(std::make_shared<clients::shared::AccountCodingPlanUsage>(
        clients::shared::AccountCodingPlanUsage{.kimi = services::provider::usage::query_kimi_coding_plan_usage}));
    app.manage(std::make_shared<clients::shared::TrayRedraw>(
        clients::shared::TrayRedraw{.if_changed = services::tray::spawn_tray_refresh_if_changed}));
    for (const clients::ClientModule* module : clients::clients_with(&clients::ClientModule::startup_steps))
        module->startup_steps()->register_sign_in_states(app, state, data_dir);
}

} // namespace quvix::assembly
