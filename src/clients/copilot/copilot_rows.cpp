#include "clients/copilot/copilot_rows.h"

#include "database/dao/providers.h"
#include "clients/shared/current_provider.h"
#include "clients/shared/switch_result.h"

namespace quvix::services::provider {

Result<void> upsert_copilot_provider_row(const store::AppState& state, const Provider& provider) {
    if (!state.db) return AppError::database("数据库未打开");
    return database::dao::upsert_provider_row(*state.db, "copilot", provider, database::dao::ReplaceEndpoints::No);
}

Result<void> clear_copilot_provider_live_managed(const store::AppState& state, std::string_view id) {
    if (!state.db) return AppError::database("数据库未打开");
    auto stored = TRY(database::dao::query_provider_by_id(*state.db, id, "copilot"));
    if (!stored) return {};
    ensure_provider_meta(*stored).liveConfigManaged = false;
    return upsert_copilot_provider_row(state, *stored);
}

} // namespace quvix::services::provider
