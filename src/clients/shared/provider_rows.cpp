#include "clients/shared/provider_rows.h"

#include "clients/shared/current_provider.h"
#include "clients/shared/provider_shape.h"
#include "clients/switch_result.h"
#include "core/log/live_log.h"
#include "database/dao/providers.h"
#include "live/live_engine.h"
#include "live/live_operation.h"

namespace quvix::clients::shared {

namespace dao = database::dao;

Result<bool> is_current_provider(const app::AppState& state, AppType app, const std::optional<std::string>& id) {
    auto current = TRY(get_current_provider_for_app(state, app));
    if (id) return current && *current == *id;
    return !current.has_value();
}

Result<Provider> stored_provider_of_app(const app::AppState& state, AppType app, const std::string& id) {
    auto db = TRY(app::require_database(state));
    auto providers = TRY(dao::query_providers_of_app(*db, app_type_as_str(app)));
    for (auto& [key, provider] : providers)
        if (key == id) return std::move(provider);
    return provider_not_found_error(id);
}

Result<bool> restore_provider_after_live_failure(const app::AppState& state, AppType app, const std::string& id,
                                                 const std::optional<Provider>& previous, Result<void> live_result) {
    if (live_result) return true;
    const std::string key(app_type_as_str(app));
    if (live::has_unsettled_live_operation(live::quvix_data_dir(), key)) return live_result.error();
    Result<void> restored = previous ? dao::upsert_provider_row(*state.db, key, *previous, dao::ReplaceEndpoints::No)
                                     : dao::delete_provider_row(*state.db, key, id);
    if (!restored)
        core::log::live_logger(std::string(kProviderLogTarget))
            ->warn("恢复 {} 供应商 '{}' 失败: {}", key, id, restored.error().display());
    return live_result.error();
}

Result<void> prepare_editor_save(AppType app, Provider& provider, bool common_config) {
    TRY_VOID(validate_provider_settings_shape(app, provider));
    strip_redundant_usage_script_credentials(app, provider);
    if (common_config) ensure_provider_meta(provider).commonConfigEnabled = true;
    return ok();
}

} // namespace quvix::clients::shared
