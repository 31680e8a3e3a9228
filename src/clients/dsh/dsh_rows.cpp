#include "clients/dsh/dsh_rows.h"

#include <fmt/format.h>

#include "clients/dsh/dsh_providers.h"
#include "clients/dsh/dsh_write_plan.h"
#include "clients/shared/current_provider.h"
#include "clients/switch_result.h"
#include "database/dao/providers.h"

namespace quvix::clients::dsh {

namespace {

constexpr const char* kDshRowsApp = "dsh";

} // namespace

Result<void> save_dsh_provider_live(const app::AppState& state, const Provider& provider, bool adding) {
    auto& db = *TRY(app::require_database(state));
    return dsh::run_dsh_provider_write_plan(provider.id, provider.settingsConfig, adding, [&]() {
        return database::dao::upsert_provider_row(db, kDshRowsApp, provider, database::dao::ReplaceEndpoints::No);
    });
}

Result<bool> add_dsh_provider(const app::AppState& state, const Provider& provider, bool write_live) {
    auto& db = *TRY(app::require_database(state));
    const auto taken = [&] {
        return AppError::invalid_input(fmt::format("{} provider key '{}' already exists", kDshRowsApp, provider.id));
    };
    if (TRY(database::dao::query_provider_by_id(db, provider.id, kDshRowsApp))) return taken();
    if (TRY(dsh::dsh_provider_exists(provider.id))) return taken();
    if (write_live)
        TRY_VOID(save_dsh_provider_live(state, provider, true));
    else
        TRY_VOID(database::dao::upsert_provider_row(db, kDshRowsApp, provider, database::dao::ReplaceEndpoints::No));
    return true;
}

Result<void> remove_dsh_provider_from_live(const app::AppState& state, const std::string& id) {
    auto& db = *TRY(app::require_database(state));
    return dsh::run_dsh_provider_write_plan(id, std::nullopt, false, [&]() -> Result<void> {
        auto stored = TRY(database::dao::query_provider_by_id(db, id, kDshRowsApp));
        if (!stored) return ok();
        ensure_provider_meta(*stored).liveConfigManaged = false;
        return database::dao::upsert_provider_row(db, kDshRowsApp, *stored, database::dao::ReplaceEndpoints::No);
    });
}

Result<void> remove_dsh_provider_live(const app::AppState& state, const std::string& id) {
    auto& db = *TRY(app::require_database(state));
    return dsh::run_dsh_provider_write_plan(id, std::nullopt, false,
                                            [&]() { return database::dao::delete_provider_row(db, kDshRowsApp, id); });
}

} // namespace quvix::clients::dsh
