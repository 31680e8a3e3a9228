#include "clients/mcode/mcode_live.h"

#include <fmt/format.h>

#include "clients/mcode/mcode_config.h"
#include "clients/mcode/sessions.h"
#include "clients/shared/provider_rows.h"
#include "database/dao/providers.h"

namespace quvix::clients::mcode {

Result<bool> save_new_mcode_provider(const app::AppState& state, const Provider& provider, bool write_live) {
    auto db = TRY(app::require_database(state));
    const bool stored = TRY(database::dao::query_provider_by_id(*db, provider.id, "mcode")).has_value();
    if (stored || TRY(mcode_provider_exists(provider.id)))
        return AppError::invalid_input(fmt::format("mcode provider key '{}' already exists", provider.id));
    TRY_VOID(database::dao::upsert_provider_row(*db, "mcode", provider, database::dao::ReplaceEndpoints::No));
    if (!write_live) return true;
    auto written = add_mcode_provider(provider.id, provider.settingsConfig);
    return shared::restore_provider_after_live_failure(state, AppType::Mcode, provider.id, std::nullopt,
                                                       std::move(written));
}

Result<bool> save_updated_mcode_provider(const app::AppState& state, const Provider& provider,
                                         const std::optional<Provider>& stored, bool managed) {
    auto db = TRY(app::require_database(state));
    TRY_VOID(database::dao::upsert_provider_row(*db, "mcode", provider, database::dao::ReplaceEndpoints::No));
    if (!managed) return true;
    auto written = upsert_mcode_provider(provider.id, provider.settingsConfig);
    return shared::restore_provider_after_live_failure(state, AppType::Mcode, provider.id, stored, std::move(written));
}

SessionRecord mcode_session_record() {
    return {.provider_id = "mcode",
            .scan = scan_mcode_sessions,
            .database = {.load = load_from_text<load_mcode_session_messages>,
                         .revision_tables = {"local_runtime_message_row_migrations", "local_runtime_message_rows",
                                             "local_runtime_messages"}},
            .database_source = [](std::string_view source) -> std::optional<SessionResult<SessionDatabaseSource>> {
                if (!source.starts_with("mcode:") || source.size() == 6)
                    return std::unexpected(std::string("Invalid MCode session source"));
                return SessionDatabaseSource{mcode_runtime_state_db_path(), std::string(source.substr(6)), std::nullopt,
                                             "MCode database"};
            },
            .delete_hint = "Delete this session in MCode so its runtime state and history are removed together"};
}

} // namespace quvix::clients::mcode
