#include "assembly/startup_managed_states.h"

#include <spdlog/spdlog.h>

#include "app/application.h"
#include "clients/client_orders.h"
#include "clients/registry.h"
#include "clients/shared/coding_plan_usage.h"
#include "clients/shared/interface_language.h"
#include "clients/shared/signin/signed_in_accounts.h"
#include "clients/shared/tray_redraw.h"
#include "commands/app_update.h"
#include "core/log/logging.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/desktop_app_manager/msix_policy_tx.h"
#include "services/provider/usage/coding_plan_quota.h"
#include "services/provider/usage/quota_sources.h"
#include "services/skill/service_state.h"
#include "services/stream_check_sources.h"
#include "services/tray/tray_model.h"
#include "services/tray/tray_texts.h"
#include "services/update/updater.h"

namespace quvix::assembly {

void register_updater_at_startup(app::Application& app) {
    auto built = services::update::UpdaterBuilder(services::update::default_updater_config(),
                                                  services::update::default_http_fetcher())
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

void register_skill_service_state(app::Application& app) {
    app.manage(std::make_shared<services::skill::SkillServiceState>());
}

void register_account_managers_at_startup(app::Application& app, const app::AppState& state,
                                          const std::filesystem::path& data_dir) {
    auto log = core::log::log_target("quvix_lib");
    // "initialized" is logged only for a manager that exists: the page reads a missing state
    // as "sign-in not available", which is the truth in a build without it.
    // The sign-in states that live in their clients' folders; the coding-plan usage their
    // quotas ask and the tray redraw their commands ask are registered first.
    app.manage(std::make_shared<clients::shared::AccountCodingPlanUsage>(
        clients::shared::AccountCodingPlanUsage{.kimi = services::provider::usage::query_kimi_coding_plan_usage}));
    app.manage(std::make_shared<clients::shared::TrayRedraw>(
        clients::shared::TrayRedraw{.soon = services::tray::schedule_tray_submenu_retitle}));
    app.manage(std::make_shared<clients::shared::InterfaceLanguage>(
        clients::shared::InterfaceLanguage{.current = services::tray::tray_language}));
    for (const clients::ClientModule* module : clients::modules_in(clients::ClientOrder::SignInStates))
        module->startup_steps()->register_sign_in_states(app, state, data_dir);
    // The usage and quota queries and the stream check ask these sign-ins from now on.
    install_signed_in_account_readers(app);
}

void install_signed_in_account_readers(app::Application& app) {
    auto services = services::provider::usage::account_quota_services();
    const auto* copilot = app.try_state<clients::shared::signin::CopilotAccountReaders>();
    if (copilot) {
        services.copilot_lock = copilot->lock;
        services.copilot_default_account = copilot->default_account;
        services.copilot_usage = copilot->usage;
    }
    if (const auto* xai = app.try_state<clients::shared::signin::XaiAccountReaders>()) {
        services.xai_lock = xai->lock;
        services.xai_default_account = xai->default_account;
        services.xai_access_token = xai->access_token;
    }
    services::provider::usage::set_account_quota_services(std::move(services));
    services::stream_check::set_copilot_api_base_reader(copilot ? copilot->stream_check_api_base : nullptr);
}

} // namespace quvix::assembly
