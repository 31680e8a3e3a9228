#include "clients/agy/startup.h"

#include <spdlog/spdlog.h>

#include <string>

#include "app/application.h"
#include "clients/agy/legacy_launcher.h"
#include "clients/agy/signin/account_manager.h"
#include "clients/agy/signin/agy_commands.h"
#include "clients/agy/signin/google_oauth.h"
#include "clients/shared/live_commit_services.h"
#include "core/log/logging.h"
#include "live/live_engine.h"

namespace quvix::clients::agy {

void register_agy_sign_in_state(app::Application& app, const app::AppState&, const std::filesystem::path& data_dir) {
    auto log = core::log::log_target("quvix_lib");
    if (auto agy = signin::create_agy_account_state(data_dir); agy) {
        signin::install_agy_sign_in_quota(*agy);
        app.manage(std::move(*agy));
        log->info("✓ Antigravity account manager initialized");
    } else
        log->debug("○ Antigravity account manager not initialized: {}", agy.error().display());
}

void remove_legacy_agy_launcher(const app::AppState& state) {
    const AgyLiveContext context{shared::live_commit_services(state.db), live::quvix_data_dir()};
    if (auto cleaned = cleanup_legacy_agy_launcher(context); !cleaned)
        core::log::log_target("quvix_lib")->warn("清理旧版 agy 启动器失败: {}", cleaned.error().display());
}

} // namespace quvix::clients::agy
