#include "services/provider/sort_order.h"

#include "database/dao/providers.h"

namespace quvix::services::provider {

Result<bool> save_provider_sort_order(const app::AppState& state, AppType app,
                                      const std::vector<ProviderSortUpdate>& updates) {
    auto& db = *TRY(app::require_database(state));
    TRY_VOID(database::dao::update_provider_sort_indexes(db, app_type_as_str(app), updates));
    return true;
}

} // namespace quvix::services::provider
