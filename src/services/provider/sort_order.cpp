#include "services/provider/sort_order.h"

#include <limits>

#include "database/dao/providers.h"

namespace quvix::services::provider {

Result<bool> save_provider_sort_order(const app::AppState& state, AppType app,
                                      const std::vector<ProviderSortUpdate>& updates) {
    auto& db = *TRY(app::require_database(state));
    std::vector<database::dao::ProviderSortUpdate> rows;
    rows.reserve(updates.size());
    for (const auto& u : updates) {
        // The column is a signed 64-bit integer: a position beyond it cannot be stored.
        if (u.sortIndex > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return AppError::database("sortIndex out of range");
        rows.push_back({u.id, static_cast<std::int64_t>(u.sortIndex)});
    }
    TRY_VOID(database::dao::update_provider_sort_indexes(db, app_type_as_str(app), rows));
    return true;
}

} // namespace quvix::services::provider
