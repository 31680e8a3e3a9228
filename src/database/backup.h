#pragma once
// Backup copies of `quvix.db` in the folder `backups` beside it, and the one-step online
// copy shared by backups, restore, export and import.
//
// Invariants:
//  1. A copy carries a backup name only once it is complete and passed the integrity
//     check: it is written to a temporary file and linked to its name without ever
//     replacing an existing file.
//  2. The main database is replaced only by a page copy from a staging database that
//     was validated and brought to the current schema first, after a safety copy of the
//     main database was written; every earlier failure leaves it untouched.
//  3. Lock order: the backup-file lock first, the DatabaseHandle mutex second.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "database/database.h"

namespace quvix::database {

// The backup settings of the device (`backupRetainCount`, `backupIntervalHours`). A test may
// register a source in place of the settings store; unset, they default to 10 copies, every
// 24 hours.
struct BackupSettingsSource {
    std::function<std::optional<std::uint32_t>()> retain_count;
    std::function<std::optional<std::uint32_t>()> interval_hours;
};
void set_backup_settings_source(BackupSettingsSource source);
// 10 when unset; a stored 0 counts as 1.
std::uint32_t get_backup_retain_count();
// 24 when unset; 0 is kept.
std::uint32_t get_backup_interval_hours();

// The process-wide lock around every operation on the backups folder and every
// replacement of the main database. A holder that leaves by an exception may have left a
// copy or a replacement half-done: the lock is then poisoned, and every later
// `lock_backup_file_operations` fails with "Backup file operation lock failed: ...".
class BackupFileLock {
  public:
    explicit BackupFileLock(std::unique_lock<std::mutex> lock);
    BackupFileLock(BackupFileLock&&) noexcept = default;
    BackupFileLock& operator=(BackupFileLock&&) = delete;
    ~BackupFileLock();

  private:
    std::unique_lock<std::mutex> m_lock;
    int m_exceptions_at_entry = 0;
};
Result<BackupFileLock> lock_backup_file_operations();

// Copies every page of the backup's source in one step. `label` names the action in the
// failure text.
Result<void> run_backup_to_completion(OnlineBackup& backup, std::string_view label);
// The page copy cannot change the page size of a destination in write-ahead-log mode or in
// memory, and databases of other versions or other machines may use another size: before
// such a copy the staging copy `conn` (never the main database) takes the size `page_size`.
// An empty database takes it at once, another one is rewritten with it.
Result<void> set_staging_page_size(Connection& conn, std::int64_t page_size);
Result<std::int64_t> database_page_size(Connection& conn);
Result<void> check_database_integrity(Connection& conn);
std::filesystem::path next_backup_path(const std::filesystem::path& dir, std::string_view stem, std::uint32_t& counter);
void prune_db_backups(const std::filesystem::path& dir, const std::vector<std::filesystem::path>& protected_paths);

// The caller holds the backup-file lock and the connection's mutex. Nothing is written
// (and nothing returned) when the main database file does not exist.
Result<std::optional<std::filesystem::path>>
write_db_backup_file(Connection& conn, const std::vector<std::filesystem::path>& protected_paths);
// The caller holds the backup-file lock.
Result<std::optional<std::filesystem::path>> backup_database_now(DatabaseHandle& db);
// For callers that hold neither lock.
Result<std::optional<std::filesystem::path>> create_db_safety_backup(DatabaseHandle& db);

struct DbBackupEntry {
    std::string filename;
    std::uint64_t sizeBytes = 0;
    std::string createdAt;
    bool operator==(const DbBackupEntry&) const = default;
};

std::filesystem::path backups_dir(const std::filesystem::path& data_dir);
Result<std::vector<DbBackupEntry>> list_backup_files(const std::filesystem::path& data_dir);
Result<void> delete_backup_file(const std::filesystem::path& data_dir, std::string_view filename);
Result<std::string> rename_backup_file(const std::filesystem::path& data_dir, std::string_view old_filename,
                                       std::string_view new_name);
// Returns the stem of the safety copy of the replaced database (empty when none).
Result<std::string> restore_db_from_backup(DatabaseHandle& db, std::string_view filename);

// Applies the user's model-pricing file (owned by the pricing area, which registers it).
using ModelPricingFileSync = std::function<Result<std::int64_t>(DatabaseHandle&)>;
void set_model_pricing_file_sync(ModelPricingFileSync sync);
Result<std::int64_t> sync_model_pricing_file(DatabaseHandle& db);

// The system's temporary folder; when there is none usable, the failure under `context`
// (the step that needed it), as `create_unique_file` reports its own failures.
Result<std::filesystem::path> system_temp_dir(std::string_view context);
// A fresh, empty file in `dir` named prefix + six random characters + suffix, created
// exclusively so it never takes over an existing name.
Result<std::filesystem::path> create_unique_file(const std::filesystem::path& dir, std::string_view prefix,
                                                 std::string_view suffix, std::string_view context);

} // namespace quvix::database

namespace quvix::core::codec {
template <> struct Codec<quvix::database::DbBackupEntry> {
    static Json write(const quvix::database::DbBackupEntry& e);
};
} // namespace quvix::core::codec
