#pragma once
// Steps that the clients whose own writer keeps their files and rows together (DeepSeek Harness,
// Kimi Code) take alike: a switch writes the stored card, marked as managed by the files, and
// an updated card the files do not manage is only stored.

#include <optional>
#include <string>

#include "app/app_state.h"
#include "clients/shared/provider_rows.h"
#include "clients/switch_result.h"
#include "database/dao/providers.h"
#include "records/app_type.h"

namespace quvix::clients::shared {

// `Write(state, provider)` saves the card into the client's files together with its row.
template <AppType App, auto Write>
Result<SwitchResult> switch_by_writing_managed_copy(const app::AppState& state, const std::string& id) {
    Provider copy = TRY(stored_provider_of_app(state, App, id));
    ensure_provider_meta(copy).liveConfigManaged = true;
    TRY_VOID(Write(state, copy));
    return SwitchResult{};
}

template <AppType App, auto Write>
Result<bool> store_unless_managed(const app::AppState& state, const Provider& provider, const std::optional<Provider>&,
                                  bool managed) {
    if (!managed) {
        auto db = TRY(app::require_database(state));
        TRY_VOID(database::dao::upsert_provider_row(*db, app_type_as_str(App), provider,
                                                    database::dao::ReplaceEndpoints::No));
        return true;
    }
    TRY_VOID(Write(state, provider));
    return true;
}

} // namespace quvix::clients::shared
