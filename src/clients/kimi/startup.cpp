#include "clients/kimi/startup.h"

#include <spdlog/spdlog.h>

#include <fmt/format.h>

#include "app/application.h"
#include "clients/kimi/signin/kimi_oauth.h"
#include "clients/kimi/signin_files.h"
#include "clients/shared/coding_plan_usage.h"
#include "clients/shared/interface_language.h"
#include "core/log/logging.h"
#include "network/url.h"

namespace quvix::clients::kimi {

void register_kimi_sign_in_state(app::Application& app, const app::AppState&, const std::filesystem::path&) {
    auto state = std::make_shared<signin::KimiOAuthState>();
    if (auto* usage = app.try_state<shared::AccountCodingPlanUsage>()) state->options.coding_plan_usage = usage->kimi;
    if (auto* language = app.try_state<shared::InterfaceLanguage>())
        state->options.interface_language = language->current;
    app.manage(std::move(state));
    core::log::log_target("quvix_lib")->info("✓ Kimi sign-in initialized");
}

} // namespace quvix::clients::kimi
