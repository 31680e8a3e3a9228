#pragma once
// The program's database as files the user keeps: its safety backups (made, listed, renamed,
// deleted, restored) and its SQL export and import. A restore and an import replace the
// database, so each runs under the sync lock with auto sync quiet, brings the clients' files in
// line afterwards (replacement.h) and only then tells auto sync what it brought.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/backup.h"
#include "database/database.h"

namespace quvix::services::backup {

using database::DbBackupEntry;

// The largest SQL file an import takes (read whole and held while its statements run).
std::size_t max_sql_import_bytes();

Result<std::vector<DbBackupEntry>> list_backups();
// The new backup's file name; "Database file not found, backup skipped" when there is no
// database file to copy.
Result<std::string> create_backup(database::DatabaseHandle& db);
Result<void> delete_backup(std::string_view filename);
// The backup's new file name.
Result<std::string> rename_backup(std::string_view old_filename, std::string_view new_name);

// A restore answers the safety backup's id alone (its name without ".db"), as callers have
// always read it; when the restored state could not reach a client's files, or a client now
// uses another provider than before, an object with the id, `currentProviderChanges` and
// `warning`.
Result<Json> restore_backup(const app::AppState& state, std::string filename);

// The export without the cards' sign-ins, which belong to this device.
Result<void> export_sql_to_file(database::DatabaseHandle& db, const std::filesystem::path& path);
// The same export handed out in pieces once it is whole; `piece` answers false to stop.
Result<void> export_sql_to_pieces(database::DatabaseHandle& db, const std::function<bool(std::string_view)>& piece);

// Where an import reads its SQL from: a file, or the bytes a browser's file input read.
// The bytes are shared, so that the job carrying them never copies an upload of many megabytes.
using SqlSource = std::variant<std::filesystem::path, std::shared_ptr<const std::string>>;
// The import's answer (`success`, `message`, `backupId`, `currentProviderChanges`, `warning`).
// `accept_changed_file`: the user confirmed, twice, a file whose digest says it was changed.
// The imported cards keep this device's own sign-ins.
Result<Json> import_sql(const app::AppState& state, SqlSource source, bool accept_changed_file);

} // namespace quvix::services::backup
