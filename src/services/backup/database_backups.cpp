#include "services/backup/database_backups.h"

#include <spdlog/spdlog.h>

#include <mutex>
#include <utility>

#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/sql_dump.h"
#include "database/sync_notify.h"
#include "services/backup/replacement.h"
#include "services/cloud_sync/snapshot.h"
#include "services/skill/store.h"
#include "services/sync_mutex.h"

namespace quvix::services::backup {

namespace {

constexpr std::string_view kImportExportLogTarget = "quvix_lib::commands::import_export";

// The work after a replacement of the database. Auto sync stays quiet for the whole run, the
// re-application included: its row writes come one by one, and a half-applied state must not
// go up between them.
std::optional<std::string> reapply_after_replacement(const app::AppState& state, const StateBeforeReplacement& before,
                                                     std::string_view log_label) {
    auto warning = to_post_operation_sync_error(sync_state_after_import(state, before));
    if (warning)
        core::log::log_target(kImportExportLogTarget)->warn("[{}] post-import sync warning: {}", log_label, *warning);
    return warning;
}

// A restore or an import is the user's change like any other: once its quiet is over, each
// automatic upload whose sync is on takes the replaced state to the remote (a device that has
// not seen the remote's snapshot is refused there, as for any change, and the sync status says
// so). Told whether or not the re-application had a warning: the database is replaced either way.
template <class Replace, class Answer>
Result<Json> replace_database(const app::AppState& state, std::string_view log_label, Replace&& replace,
                              Answer&& answer) {
    std::lock_guard sync(services::sync_mutex());
    std::optional<database::SuppressAutoSync> quiet(std::in_place);
    const StateBeforeReplacement before = capture_state_before_replacement(state);
    Result<std::string> replaced = [&] {
        auto skills = services::skill::lock_skills_state_write();
        return replace();
    }();
    if (!replaced) return std::unexpected(replaced.error());
    auto warning = reapply_after_replacement(state, before, log_label);
    Json out = answer(*replaced, warning, current_provider_changes_since(state, before));
    quiet.reset();
    database::notify_auto_sync_of_replaced_tables();
    return out;
}

Json restore_result(const std::string& backup_id, const std::optional<std::string>& warning, const Json& changes) {
    const bool switched = changes.is_array() && !changes.empty();
    if (!warning && !switched) return Json(backup_id);
    Json o{{"backupId", backup_id}};
    if (switched) o["currentProviderChanges"] = changes;
    return attach_result_warning(std::move(o), warning);
}

} // namespace

std::size_t max_sql_import_bytes() { return database::kMaxSqlUploadBytes; }

Result<std::vector<DbBackupEntry>> list_backups() {
    return database::list_backup_files(config::resolve_app_config_dir());
}

Result<std::string> create_backup(database::DatabaseHandle& db) {
    auto path = TRY(database::create_db_safety_backup(db));
    if (!path) return AppError::config("Database file not found, backup skipped");
    return core::text::path_to_utf8(path->filename());
}

Result<void> delete_backup(std::string_view filename) {
    return database::delete_backup_file(config::resolve_app_config_dir(), filename);
}

Result<std::string> rename_backup(std::string_view old_filename, std::string_view new_name) {
    return database::rename_backup_file(config::resolve_app_config_dir(), old_filename, new_name);
}

Result<Json> restore_backup(const app::AppState& state, std::string filename) {
    if (!state.db) return std::unexpected(app::database_not_open());
    return replace_database(
        state, "Restore", [&] { return database::restore_db_from_backup(*state.db, filename); }, restore_result);
}

Result<void> export_sql_to_file(database::DatabaseHandle& db, const std::filesystem::path& path) {
    return database::export_database_sql_to_file(db, path, services::cloud_sync::card_sign_in_members());
}

Result<void> export_sql_to_pieces(database::DatabaseHandle& db, const std::function<bool(std::string_view)>& piece) {
    return database::export_database_sql_to_pieces(db, services::cloud_sync::card_sign_in_members(), piece);
}

Result<Json> import_sql(const app::AppState& state, SqlSource source, bool accept_changed_file) {
    if (!state.db) return std::unexpected(app::database_not_open());
    // An export leaves the cards' sign-ins out, and a file may come from another device: the
    // imported cards keep this device's own.
    const database::SqlImportOptions options{accept_changed_file, services::cloud_sync::card_sign_in_members()};
    return replace_database(
        state, "Import",
        [&] {
            if (const auto* path = std::get_if<std::filesystem::path>(&source))
                return database::import_database_sql_file(*state.db, *path, options);
            return database::import_database_sql_bytes(*state.db, *std::get<1>(source), options);
        },
        [](const std::string& id, const std::optional<std::string>& warning, const Json& changes) {
            return build_sql_import_result(id, warning, changes);
        });
}

} // namespace quvix::services::backup
