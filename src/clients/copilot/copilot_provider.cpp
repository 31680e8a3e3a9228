#include "clients/copilot/copilot_provider.h"

#include <fmt/format.h>

#include "clients/copilot/copilot_live.h"
#include "clients/copilot/copilot_providers_write.h"
#include "clients/copilot/copilot_rows.h"
#include "clients/predicates.h"
#include "database/dao/providers.h"

namespace quvix::clients::copilot {

Result<bool> save_copilot_provider_and_write_client(const app::AppState& state, const Provider& provider,
                                                    bool write_live, bool adding) {
    if (write_live && !quvix::clients::is_official_or_without_provider_block(provider))
        return copilot::save_copilot_provider_to_live(provider.id, provider.settingsConfig, adding, state, provider);
    TRY_VOID(upsert_copilot_provider_row(state, provider));
    return true;
}

Result<bool> add_new_copilot_provider(const app::AppState& state, const Provider& provider, bool write_live) {
    auto& db = *TRY(app::require_database(state));
    auto already = [&] {
        return AppError::invalid_input(fmt::format("copilot provider key '{}' already exists", provider.id));
    };
    if (TRY(database::dao::query_provider_by_id(db, provider.id, "copilot"))) return already();
    if (TRY(copilot::copilot_provider_exists(provider.id))) return already();
    return save_copilot_provider_and_write_client(state, provider, write_live, true);
}

Result<void> delete_copilot_provider_and_entry(const app::AppState& state, const std::string& id) {
    auto& db = *TRY(app::require_database(state));
    auto stored = TRY(database::dao::query_provider_by_id(db, id, "copilot"));
    if (stored && quvix::clients::is_official_or_without_provider_block(*stored))
        return database::dao::delete_provider_row(db, "copilot", id);
    return copilot::delete_copilot_provider(id, state);
}

} // namespace quvix::clients::copilot
