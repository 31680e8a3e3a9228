#include "clients/copilot/copilot_rows.h"

#include "clients/shared/current_provider.h"
#include "clients/switch_result.h"
#include "database/dao/providers.h"

namespace quvix::clients::copilot {

Result<void> upsert_copilot_provider_row(const app::AppState& state, const Provider& provider) {
    auto& db = *TRY(app::require_database(state));
    return database::dao::upsert_provider_row(db, "copilot", provider, database::dao::ReplaceEndpoints::No);
}

Result<void> clear_copilot_provider_live_managed(const app::AppState& state, std::string_view id) {
    auto& db = *TRY(app::require_database(state));
    auto stored = TRY(database::dao::query_provider_by_id(db, id, "copilot"));
    if (!stored) return {};
    ensure_provider_meta(*stored).liveConfigManaged = false;
    return upsert_copilot_provider_row(state, *stored);
}

} // namespace quvix::clients::copilot
