#include "clients/mcode/mcode_live.h"

#include <fmt/format.h>

#include "clients/mcode/mcode_config.h"
#include "clients/mcode/sessions.h"
#include "clients/shared/provider_rows.h"
#include "database/dao/providers.h"

namespace quvix::clients::mcode {

namespace {

// mcode's file is written by its own writer, not the live engine: a failed write always takes
// the row back (the earlier one, or none). When that undo fails too, the row no longer matches
// the file, and that is what the caller is told.
Result<bool> mcode_undo_row_after_failed_write(database::DatabaseHandle& db, const std::string& id,
                                               const std::optional<Provider>& stored, Result<void> written) {
    if (written) return true;
    Result<void> undone =
        stored ? database::dao::upsert_provider_row(db, "mcode", *stored, database::dao::ReplaceEndpoints::No)
               : database::dao::delete_provider_row(db, "mcode", id);
    if (!undone) return undone.error();
    return written.error();
}

} // namespace

Result<bool> save_new_mcode_provider(const app::AppState& state, const Provider& provider, bool write_live) {
    auto db = TRY(app::require_database(state));
    const bool stored = TRY(database::dao::query_provider_by_id(*db, provider.id, "mcode")).has_value();
    if (stored || TRY(mcode_provider_exists(provider.id)))
        return AppError::invalid_input(fmt::format("mcode provider key '{}' already exists", provider.id));
    TRY_VOID(database::dao::upsert_provider_row(*db, "mcode", provider, database::dao::ReplaceEndpoints::No));
    if (!write_live) return true;
    return mcode_undo_row_after_failed_write(*db, provider.id, std::nullopt,
                                             add_mcode_provider(provider.id, provider.settingsConfig));
}

Result<bool> save_updated_mcode_provider(const app::AppState& state, const Provider& provider,
                                         const std::optional<Provider>& stored, bool managed) {
    auto db = TRY(app::require_database(state));
    TRY_VOID(database::dao::upsert_provider_row(*db, "mcode", provider, database::dao::ReplaceEndpoints::No));
    if (!managed) return true;
    return mcode_undo_row_after_failed_write(*db, provider.id, stored,
                                             upsert_mcode_provider(provider.id, provider.settingsConfig));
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
