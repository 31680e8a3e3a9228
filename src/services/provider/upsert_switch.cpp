#include "services/provider/upsert_switch.h"

#include <fmt/format.h>

#include "database/dao/providers.h"
#include "services/provider/switch.h"
#include "services/provider/validation.h"

namespace quvix::services::provider {

namespace {

namespace upsert_switch_dao = database::dao;

// The save and its undo use the same store operation; endpoint rows are never replaced.
Result<void> upsert_switch_save(database::DatabaseHandle& db, const std::string& app_key, const Provider& provider) {
    return upsert_switch_dao::upsert_provider_row(db, app_key, provider, upsert_switch_dao::ReplaceEndpoints::No);
}

} // namespace

Result<void> upsert_and_switch_provider(const app::AppState& state, AppType app, const Provider& provider) {
    auto& db = *TRY(app::require_database(state));
    auto guard = TRY(clients::shared::settle_client_config_for_app(state, app));
    TRY_VOID(clients::shared::validate_provider_settings_shape(app, provider));
    const std::string app_key(app_type_as_str(app));
    auto previous = TRY(upsert_switch_dao::query_provider_by_id(db, provider.id, app_key));
    TRY_VOID(upsert_switch_save(db, app_key, provider));

    auto switched = [&]() -> Result<void> {
        auto providers = TRY(upsert_switch_dao::query_providers_of_app(db, app_key));
        TRY(switch_provider_in_map(state, app, provider.id, providers));
        return {};
    }();
    if (switched) return {};

    auto undone = previous ? upsert_switch_save(db, app_key, *previous)
                           : upsert_switch_dao::delete_provider_row(db, app_key, provider.id);
    if (undone) return std::unexpected(switched.error());
    return AppError::message(fmt::format("{}; 恢复分组失败: {}", switched.error().display(), undone.error().display()));
}

} // namespace quvix::services::provider
