#include "services/provider/universal_live.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "database/dao/providers.h"
#include "network/endpoints.h"
#include "services/provider/switch.h"
#include "settings/store.h"
#include "shell/logging.h"

namespace quvix::services::provider {

Result<bool> reapply_current_switch_provider_live(const store::AppState& state, AppType app) {
    // The app's lock for the whole rewrite, after any unfinished live write has been settled.
    auto guard = TRY(settle_client_config_for_app(state, app));
    auto current = TRY(load_current_provider_record(state, app));
    if (!current) return false;
    TRY_VOID(write_switch_app_provider_live(state, app, nullptr, *current, LiveWriteMode::Apply));
    return true;
}

Result<void> reapply_additive_provider_live(const store::AppState& state, AppType app) {
    auto providers = TRY(database::dao::query_providers_of_app(*state.db, app_type_as_str(app)));
    for (const auto& [id, provider] : providers) {
        if (provider.meta && provider.meta->liveConfigManaged == false) continue;
        if (auto written = apply_provider_to_live(state, app, provider); !written)
            shell::log_target(kProviderLogTarget)
                ->warn("重新写入 {} 供应商 {} 失败: {}", app_type_as_str(app), id, written.error().display());
    }
    return {};
}

std::string current_quvix_api_base_url() {
    const auto endpoints = network::vendor_endpoints();
    return settings::read_settings_snapshot().quvix_endpoint == settings::QuvixEndpoint::ApiCf
               ? endpoints.quvix_api_base_cf
               : endpoints.quvix_api_base_cn;
}

Result<BuiltinTollgateIdentity> builtin_tollgate_identity() {
    return BuiltinTollgateIdentity{"Quvix AI", current_quvix_api_base_url(), network::vendor_endpoints().quvix_website};
}

} // namespace quvix::services::provider
