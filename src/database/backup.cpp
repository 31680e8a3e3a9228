/*
 * Makes, lists, prunes, renames, deletes and restores copies of the SQLite database in a "backups"
 * folder beside the main file. A new copy is written to a temporary file, checked, and only then
 * linked under its final name. A restore upgrades and checks a staging copy first and overwrites
 * the main database as its last step. Listing, deleting, renaming, restoring and the safety backup
 * hold one process-wide file lock, taken before the database lock wherever both are needed. The
 * settings and the pricing sync come from callbacks that can be replaced at run time.
 */
#include "database/backup.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "database/import_checks.h"
#include "database/local_time.h"
#include "database/log.h"
#include "database/schema.h"
#include "database/sql_dump.h"
#include "platform/file_stamp.h"
#include "platform/fs.h"
#include "settings/store.h"

namespace quvix::database {

namespace fs = std::filesystem;

// ---- settings ------------------------------------------------------------------------------

namespace {
// Held while a callback of g_settings runs, so such a callback must not call the setter or the
// getters below: the mutex is not recursive.
std::mutex g_settings_mutex;
BackupSettingsSource g_settings;
std::mutex g_pricing_sync_mutex;
ModelPricingFileSync g_pricing_sync;
std::mutex g_backup_file_mutex;
// Set when an exception leaves a backup file operation and never cleared, so later operations that
// take the lock are refused until the process ends.
std::atomic<bool> g_backup_file_lock_poisoned{false};

// "Its metadata can be read": anything there, even a dangling link, counts.
bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    auto st = platform::entry_status(p, ec);
    // An entry whose status cannot be read counts as missing. next_backup_path may therefore offer
    // a name that is taken; creating the hard link then decides.
    return !ec && st.type() != std::filesystem::file_type::not_found;
}

// Decided by the name alone, whatever kind of entry it is: the list, retention and the age
// check of the maintenance all see the same set. ".db" itself is a hidden name without an
// extension, and "x.DB" another extension.
bool has_db_extension(const fs::directory_entry& entry) { return entry.path().extension() == ".db"; }

// The entry itself, as the directory listing reports it: a link is not followed.
std::optional<platform::FileStamp> entry_stamp(const fs::directory_entry& entry) {
    auto stamp = platform::file_stamp(entry.path(), false);
    if (!stamp) return std::nullopt;
    return *stamp;
}

// Removes a file or a link, never a folder: an entry named like a copy that is a folder is
// someone else's, and removing it fails like removing any file that cannot be removed.
std::error_code remove_entry_file(const fs::path& path) {
    std::error_code ec;
    auto st = platform::entry_status(path, ec);
    if (ec) return ec;
    // Needed because fs::remove would delete an empty folder without an error.
    if (st.type() == fs::file_type::directory) return std::make_error_code(std::errc::is_a_directory);
    fs::remove(path, ec);
    return ec;
}

std::string random_chars(std::size_t n) { return core::text::unique_random_alphanumeric(n); }

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    // Resolving both sides lets two spellings of one file match, such as a path through a link.
    // When either cannot be resolved, the paths are compared as they are written.
    auto ca = platform::canonical_path(a, ea);
    auto cb = platform::canonical_path(b, eb);
    if (!ea && !eb) return ca == cb;
    return a == b;
}

// The backup file name rule for names that come from the page, and for the name a rename
// gives, so that every backup a rename makes can still be restored, renamed and deleted.
Result<void> check_backup_filename(std::string_view name) {
    // Two dots are refused anywhere in the name, not just as a whole component, so `a..db` fails
    // as well. The ending is compared with its case, which agrees with has_db_extension: `x.DB` is
    // no backup there either.
    if (name.find("..") != std::string_view::npos || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || name.size() < 3 || !name.ends_with(".db"))
        return AppError::invalid_input("Invalid backup filename");
    return {};
}

std::string file_name_text(const fs::path& p) { return path_display(core::text::path_to_utf8(p.filename())); }

} // namespace

// Replaces both callbacks at once; one left empty makes its getter read the application settings
// instead.
void set_backup_settings_source(BackupSettingsSource source) {
    std::lock_guard lock(g_settings_mutex);
    g_settings = std::move(source);
}

std::uint32_t get_backup_retain_count() {
    std::lock_guard lock(g_settings_mutex);
    std::optional<std::uint32_t> v;
    if (g_settings.retain_count)
        v = g_settings.retain_count();
    else
        v = settings::with_settings([](const settings::AppSettings& s) { return s.backup_retain_count; });
    if (!v) return 10;
    // Zero becomes 1, so a setting of 0 cannot make pruning delete every copy. An absent value
    // gives 10 above.
    return *v == 0 ? 1 : *v;
}

std::uint32_t get_backup_interval_hours() {
    std::lock_guard lock(g_settings_mutex);
    std::optional<std::uint32_t> v;
    if (g_settings.interval_hours)
        v = g_settings.interval_hours();
    else
        v = settings::with_settings([](const settings::AppSettings& s) { return s.backup_interval_hours; });
    // Unlike the retain count, a zero is passed on unchanged, so the caller has to give it a
    // meaning.
    return v ? *v : 24;
}

void set_model_pricing_file_sync(ModelPricingFileSync sync) {
    std::lock_guard lock(g_pricing_sync_mutex);
    g_pricing_sync = std::move(sync);
}

Result<std::int64_t> sync_model_pricing_file(DatabaseHandle& db) {
    ModelPricingFileSync sync;
    {
        std::lock_guard lock(g_pricing_sync_mutex);
        // Copies the callback and releases the mutex before calling it, so a long sync does not
        // block the setter and the callback may itself install another one.
        sync = g_pricing_sync;
    }
    // Without a callback there is nothing to sync, which is reported as a count of 0 and not as an
    // error.
    if (!sync) return 0;
    return sync(db);
}

// ---- locks and building blocks --------------------------------------------------------------

BackupFileLock::BackupFileLock(std::unique_lock<std::mutex> lock)
    : m_lock(std::move(lock)), m_exceptions_at_entry(std::uncaught_exceptions()) {}

// Marks the lock as poisoned only when an exception started unwinding while this guard held the
// mutex. Comparing with the count at entry keeps a guard created during an earlier unwinding from
// raising a false alarm, and a guard that no longer owns the mutex marks nothing. The flag is set
// before the member lock is released, so the next holder sees it. An error returned as a Result
// does not poison.
BackupFileLock::~BackupFileLock() {
    if (m_lock.owns_lock() && std::uncaught_exceptions() > m_exceptions_at_entry)
        g_backup_file_lock_poisoned.store(true);
}

Result<BackupFileLock> lock_backup_file_operations() {
    BackupFileLock lock{std::unique_lock<std::mutex>(g_backup_file_mutex)};
    // Read only after the mutex is held; an earlier look could miss the mark of the holder being
    // waited for. On refusal the local guard releases the mutex again.
    if (g_backup_file_lock_poisoned.load())
        return AppError::database("Backup file operation lock failed: poisoned lock: another task failed inside");
    return lock;
}

Result<void> run_backup_to_completion(OnlineBackup& backup, std::string_view label) {
    // -1 asks for all remaining pages in one step, so "done" is the one result that means a
    // complete copy. "Ok" would mean pages are left, and busy or locked is reported without a
    // retry. The label only opens the error message.
    int rc = backup.step(-1);
    switch (rc) {
    case kSqliteDone:
        return {};
    case kSqliteOk:
        return AppError::database(fmt::format("{}未完成: SQLite Backup 返回 More", label));
    case kSqliteBusy:
        return AppError::database(fmt::format("{}未完成: SQLite Backup 返回 Busy", label));
    case kSqliteLocked:
        return AppError::database(fmt::format("{}未完成: SQLite Backup 返回 Locked", label));
    default:
        return AppError::database(fmt::format("{}失败: {}", label, OnlineBackup::error_text(rc)));
    }
}

Result<std::int64_t> database_page_size(Connection& conn) {
    auto stmt = conn.prepare("PRAGMA page_size;");
    if (!stmt) return db_error("读取数据库页大小失败: ", stmt.error());
    auto row = stmt->step();
    if (!row) return db_error("读取数据库页大小失败: ", row.error());
    return stmt->integer_or_zero(0);
}

// Gives the staging copy the page size of the main database before it is copied back. SQLite
// cannot change the page size of a destination in write-ahead-log mode, so a restore into such a
// database would fail with differing sizes.
Result<void> set_staging_page_size(Connection& conn, std::int64_t page_size) {
    if (TRY(database_page_size(conn)) == page_size) return {};
    // A file in write-ahead-log mode keeps its page size through VACUUM; the staging copy
    // is private and thrown away after the copy, so its journal mode does not matter.
    auto mode = conn.prepare("PRAGMA journal_mode;");
    if (!mode) return db_error("设置暂存库页大小失败: ", mode.error());
    auto row = mode->step();
    if (!row) return db_error("设置暂存库页大小失败: ", row.error());
    const bool wal = core::text::ascii_lower(mode->text_or_empty(0)) == "wal";
    // Ends the read, since a statement still in progress can block the change of journal mode and
    // the VACUUM below.
    mode->reset();
    if (wal)
        if (auto r = conn.exec("PRAGMA journal_mode = DELETE;"); !r)
            return db_error("设置暂存库页大小失败: ", r.error());
    // On a database that already has content this only records the wanted size; the VACUUM below
    // rebuilds the file with it. The check in between spares that work when the size took effect
    // at once.
    if (auto r = conn.exec(fmt::format("PRAGMA page_size = {};", page_size)); !r)
        return db_error("设置暂存库页大小失败: ", r.error());
    if (TRY(database_page_size(conn)) == page_size) return {};
    if (auto r = conn.exec("VACUUM;"); !r) return db_error("设置暂存库页大小失败: ", r.error());
    // SQLite ignores a page size it does not accept without reporting an error, so the result is
    // read back.
    if (TRY(database_page_size(conn)) != page_size)
        return AppError::database(fmt::format("设置暂存库页大小失败: 仍为 {}", TRY(database_page_size(conn))));
    return {};
}

Result<void> check_database_integrity(Connection& conn) {
    std::vector<std::string> rows;
    auto stmt = conn.prepare("PRAGMA quick_check;");
    if (!stmt) return db_error("检查数据库完整性失败: ", stmt.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error("检查数据库完整性失败: ", row.error());
        if (!*row) break;
        rows.push_back(stmt->text_or_empty(0));
    }
    // A sound database gives exactly one row, "ok". All other rows are problems and are joined
    // into the message; no row at all also counts as a failure.
    if (rows.size() == 1) {
        if (core::text::ascii_lower(rows[0]) == "ok") return {};
    }
    std::string joined = fmt::format("{}", fmt::join(rows, "; "));
    return AppError::localized("backup.db.integrity_failed", "数据库备份完整性检查失败: " + joined,
                               "Database backup integrity check failed: " + joined);
}

fs::path next_backup_path(const fs::path& dir, std::string_view stem, std::uint32_t& counter) {
    for (;;) {
        std::string name = counter == 0 ? std::string(stem) : fmt::format("{}_{}", stem, counter);
        // Counts up before the test, and the counter belongs to the caller, so a call after a
        // clash goes on with the next name: `s.db`, then `s_1.db`, then `s_2.db`. A returned name
        // is free at that moment but not reserved.
        ++counter;
        fs::path candidate = dir / core::text::path_from_text((name + ".db"));
        if (!path_exists(candidate)) return candidate;
    }
}

void prune_db_backups(const fs::path& dir, const std::vector<fs::path>& protected_paths) {
    const std::size_t keep = std::max<std::uint32_t>(1, get_backup_retain_count());
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // Pruning is a best effort: a folder that cannot be listed ends it quietly, and the caller's
    // new backup still counts as made.
    if (ec) return;
    struct Item {
        fs::path path;
        fs::file_time_type mtime;
    };
    std::vector<Item> items;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!has_db_extension(*it)) continue;
        auto stamp = entry_stamp(*it);
        // A copy whose time cannot be read is neither counted nor deleted.
        if (!stamp) continue;
        items.push_back({it->path(), stamp->modified});
    }
    if (items.size() <= keep) return;
    std::size_t to_delete = items.size() - keep;
    // Oldest first; copies with equal times keep the order of the listing.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.mtime < b.mtime; });
    std::size_t deleted = 0;
    for (const auto& item : items) {
        if (deleted >= to_delete) break;
        bool is_protected = std::any_of(protected_paths.begin(), protected_paths.end(),
                                        [&](const fs::path& p) { return same_file(item.path, p); });
        // A protected copy counts towards the total but is passed over, so a newer one goes in its
        // place. With five copies and two to keep, three must go: if the oldest is protected, the
        // second to fourth are deleted.
        if (is_protected) continue;
        // Only a successful removal counts, so after a failure the next copy in age is tried; the
        // number left can then still reach the limit, at the cost of a newer copy.
        if (std::error_code rec = remove_entry_file(item.path); !rec)
            ++deleted;
        else
            log::warn(log::kBackup, "删除旧数据库备份失败 {}: {}", path_display(core::text::path_to_utf8(item.path)),
                      IoError::from_error_code(rec).text());
    }
}

Result<fs::path> system_temp_dir(std::string_view context) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) return AppError::io_context(std::string(context), IoError::from_error_code(ec));
    return dir;
}

// Returns the path of an empty file that now exists, which reserves the name; SQLite opens an
// empty file as a new database. The caller has to remove it. An empty context makes the error name
// the folder instead.
Result<fs::path> create_unique_file(const fs::path& dir, std::string_view prefix, std::string_view suffix,
                                    std::string_view context) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = dir / core::text::path_from_text(fmt::format("{}{}{}", prefix, random_chars(6), suffix));
        // Created exclusively, never an existing file, and the owner's alone: the copy made
        // in it holds every provider's keys.
        auto created = platform::write_new_file(candidate, {}, fs::perms::owner_read | fs::perms::owner_write);
        if (created) return candidate;
        int err = created.error().code;
        // Only a name clash is worth another random name. Any other error, such as a missing
        // permission, would repeat, so it is returned at once.
        if (err != EEXIST) {
            if (context.empty()) return app_error_io(core::text::path_to_utf8(dir), IoError::from_errno(err));
            return AppError::io_context(std::string(context), IoError::from_errno(err));
        }
    }
    auto err = IoError::from_errno(EEXIST);
    if (context.empty()) return app_error_io(core::text::path_to_utf8(dir), err);
    return AppError::io_context(std::string(context), err);
}

// ---- writing a copy -----------------------------------------------------------------------

Result<std::optional<fs::path>> write_db_backup_file(Connection& conn, const std::vector<fs::path>& protected_paths) {
    const fs::path main_file = core::text::path_from_text(conn.main_file_path());
    // A connection without a main file, or whose file is not there, has nothing to copy: the
    // result is empty and not an error. Callers have to tell this apart from a finished backup.
    if (main_file.empty() || !path_exists(main_file)) return std::optional<fs::path>();
    if (!main_file.has_parent_path()) return AppError::config("无效的数据库路径");
    const fs::path dir = main_file.parent_path() / "backups";
    {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return app_error_io(core::text::path_to_utf8(dir), IoError::from_error_code(ec));
    }
    // The time goes down to the second, so two backups within one second share this stem and are
    // told apart by the counter.
    const std::string stem = "db_backup_" + format_local_time(std::chrono::system_clock::now(), "%Y%m%d_%H%M%S");
    std::uint32_t counter = 0;
    fs::path target = next_backup_path(dir, stem, counter);

    // Lies in the same folder as the target, because a hard link cannot cross file systems. The
    // ".tmp" ending keeps an unfinished copy out of the list and of pruning, which both look for
    // ".db".
    const fs::path temp = TRY(create_unique_file(dir, ".quvix-backup-", ".tmp", {}));
    auto discard = [&] {
        std::error_code ec;
        fs::remove(temp, ec);
    };

    // The connection lives inside this lambda, so it is closed before discard runs on a failure;
    // Windows does not normally delete a file that is still open.
    auto copy = [&]() -> Result<void> {
        auto opened = Connection::open(temp);
        if (!opened) return db_error(opened.error());
        {
            auto backup = OnlineBackup::create(*opened, conn);
            if (!backup) return db_error(backup.error());
            auto r = run_backup_to_completion(*backup, "创建数据库安全备份");
            // Finished before the result is looked at, on success and failure alike: SQLite
            // requires a backup to end before its connections are closed.
            backup->finish();
            if (!r) return r;
        }
        TRY_VOID(check_database_integrity(*opened));
        // A copy is one self-contained file: the page copy carried the main database's
        // write-ahead-log mode over, which would leave -wal/-shm companions beside it.
        if (auto r = opened->exec("PRAGMA journal_mode = DELETE;"); !r) return db_error(r.error());
        // Closed by hand so that an error on closing fails the backup, where a destructor could
        // not report it.
        if (auto r = opened->close(); !r) return db_error("关闭数据库安全备份失败: ", r.error());
        return {};
    };
    if (auto r = copy(); !r) {
        discard();
        return r.error();
    }

    // A hard link never replaces an existing name; on a clash the next free name is tried.
    for (;;) {
        std::error_code ec;
        fs::create_hard_link(temp, target, ec);
        if (!ec) break;
        if (ec == std::errc::file_exists) {
            target = next_backup_path(dir, stem, counter);
            continue;
        }
        discard();
        return app_error_io(core::text::path_to_utf8(target), IoError::from_error_code(ec));
    }
    // Removes just the temporary name; the data lives on under the target, which links to the same
    // file.
    discard();

    // The new copy is protected as well, so a clock set back, which would make it look like the
    // oldest, cannot get it pruned at once.
    std::vector<fs::path> keep{target};
    keep.insert(keep.end(), protected_paths.begin(), protected_paths.end());
    prune_db_backups(dir, keep);
    return std::optional<fs::path>(target);
}

Result<std::optional<fs::path>> backup_database_now(DatabaseHandle& db) {
    // Takes the database lock alone. A caller that also needs the backup file lock must take that
    // one first, as create_db_safety_backup does.
    auto lock = TRY(db.lock_indexed());
    return write_db_backup_file(lock.conn(), {});
}

Result<std::optional<fs::path>> create_db_safety_backup(DatabaseHandle& db) {
    // The same order as in restore_db_from_backup; the reverse order in one of them could leave
    // two threads waiting for each other.
    auto file_lock = TRY(lock_backup_file_operations());
    return backup_database_now(db);
}

// ---- listing, deleting, renaming ----------------------------------------------------------

fs::path backups_dir(const fs::path& data_dir) { return data_dir / "backups"; }

namespace {
// The name, size and last-write time of one listed backup, as the listing reports the entry
// itself; none when it cannot be read.
std::optional<DbBackupEntry> database_backup_file_entry(const fs::directory_entry& item) {
    auto stamp = entry_stamp(item);
    if (!stamp) return std::nullopt;
    DbBackupEntry entry;
    entry.filename = file_name_text(item.path());
    entry.sizeBytes = stamp->size;
    entry.createdAt = rfc3339_local(std::chrono::file_clock::to_sys(stamp->modified));
    return entry;
}
} // namespace

Result<std::vector<DbBackupEntry>> list_backup_files(const fs::path& data_dir) {
    auto file_lock = TRY(lock_backup_file_operations());
    const fs::path dir = backups_dir(data_dir);
    // The folder is first created by a backup, so its absence means an empty list and no error.
    if (!path_exists(dir)) return std::vector<DbBackupEntry>();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return app_error_io(core::text::path_to_utf8(dir), IoError::from_error_code(ec));
    std::vector<DbBackupEntry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!has_db_extension(*it)) continue;
        // An entry that cannot be read is left out, so one bad file does not hide the others.
        if (auto entry = database_backup_file_entry(*it)) entries.push_back(std::move(*entry));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DbBackupEntry& a, const DbBackupEntry& b) { return a.createdAt > b.createdAt; });
    return entries;
}

Result<void> delete_backup_file(const fs::path& data_dir, std::string_view filename) {
    // Checked before the name is joined to the folder, so a name with separators or `..` never
    // becomes a path here.
    TRY_VOID(check_backup_filename(filename));
    auto file_lock = TRY(lock_backup_file_operations());
    const fs::path path = backups_dir(data_dir) / core::text::path_from_text(std::string(filename));
    if (!path_exists(path)) return AppError::invalid_input("Backup file not found: " + std::string(filename));
    if (std::error_code ec = remove_entry_file(path); ec)
        return app_error_io(core::text::path_to_utf8(path), IoError::from_error_code(ec));
    log::info(log::kBackup, "Deleted backup: {}", filename);
    return {};
}

namespace {
std::size_t utf8_char_count(std::string_view s) {
    std::size_t n = 0;
    // Counts each byte that is not a continuation byte (binary 10xxxxxx): the two bytes C3 A9 make
    // one character. The name limit thus treats every script alike.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

} // namespace

Result<std::string> rename_backup_file(const fs::path& data_dir, std::string_view old_filename,
                                       std::string_view new_name) {
    TRY_VOID(check_backup_filename(old_filename));
    std::string_view trimmed = core::text::trim_white_space(new_name);
    if (trimmed.empty()) return AppError::invalid_input("New name cannot be empty");
    std::string_view stem = trimmed;
    // The ending is optional and taken off once: `daily` and `daily.db` both lead to `daily.db`.
    if (stem.ends_with(".db")) stem.remove_suffix(3);
    if (utf8_char_count(stem) > 100) return AppError::invalid_input("Name too long (max 100 characters)");
    // Also refuses a NUL, which check_backup_filename does not look for and which would cut the
    // name short in a system call.
    if (stem.find("..") != std::string_view::npos || stem.find('/') != std::string_view::npos ||
        stem.find('\\') != std::string_view::npos || stem.find('\0') != std::string_view::npos)
        return AppError::invalid_input("Invalid characters in new name");
    // ".db" alone, or a stem of blanks, names nothing the user could find in the list again:
    // a file named ".db" has no extension, so it is no copy at all.
    if (core::text::is_blank(stem)) return AppError::invalid_input("New name cannot be empty");
    // A stem ending in a dot ("." itself, "a.") gives a name with ".." that delete, rename and
    // restore then refuse: the copy would be stranded.
    const std::string new_filename = std::string(stem) + ".db";
    if (!check_backup_filename(new_filename)) return AppError::invalid_input("Invalid characters in new name");

    auto file_lock = TRY(lock_backup_file_operations());
    const fs::path dir = backups_dir(data_dir);
    const fs::path old_path = dir / core::text::path_from_text(std::string(old_filename));
    const fs::path new_path = dir / core::text::path_from_text(new_filename);
    if (!path_exists(old_path)) return AppError::invalid_input("Backup file not found: " + std::string(old_filename));
    // Needed because fs::rename replaces an existing file. The lock held above keeps other
    // operations that take it from claiming the name between this test and the rename. Giving a
    // backup its present name is refused here too.
    if (path_exists(new_path)) return AppError::invalid_input("A backup named '" + new_filename + "' already exists");
    std::error_code ec;
    // Renaming leaves the last-write time alone, so the copy keeps its place in the list and its
    // turn in pruning.
    fs::rename(old_path, new_path, ec);
    if (ec) return app_error_io(core::text::path_to_utf8(old_path), IoError::from_error_code(ec));
    log::info(log::kBackup, "Renamed backup: {} -> {}", old_filename, new_filename);
    return new_filename;
}

// ---- restore ------------------------------------------------------------------------------

Result<std::string> restore_db_from_backup(DatabaseHandle& db, std::string_view filename) {
    TRY_VOID(check_backup_filename(filename));
    auto file_lock = TRY(lock_backup_file_operations());
    const fs::path main_file = db.path();
    const fs::path backup_path =
        backups_dir(main_file.parent_path()) / core::text::path_from_text(std::string(filename));
    if (!path_exists(backup_path)) return AppError::invalid_input("Backup file not found: " + std::string(filename));

    // Read-only, because the upgrade below works on the staging copy and the backup has to stay as
    // it was.
    auto source = Connection::open(backup_path, OpenMode::ReadOnly);
    if (!source) return db_error(source.error());

    const fs::path temp_dir = TRY(system_temp_dir("创建数据库恢复暂存文件失败"));
    // The system's temporary folder may be on another file system, which does not matter here: the
    // staging copy goes back page by page and is not linked.
    const fs::path staging_path = TRY(create_unique_file(temp_dir, ".tmp", "", "创建数据库恢复暂存文件失败"));
    // Declared before the staging connection, so it is destroyed after it: each return below first
    // closes the database and then deletes the file.
    struct StagingFile {
        fs::path path;
        ~StagingFile() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } staging_file{staging_path};

    auto opened = Connection::open(staging_path);
    if (!opened) return db_error(opened.error());
    Connection staging = std::move(*opened);
    {
        auto backup = OnlineBackup::create(staging, *source);
        if (!backup) return db_error(backup.error());
        auto r = run_backup_to_completion(*backup, "读取数据库备份");
        backup->finish();
        if (!r) return r.error();
    }
    (void)source->close();
    // The copy's own definitions run on every row the upgrade writes (an index expression, a
    // default): the copy may grow, and hold values, only in proportion to the file.
    {
        std::error_code size_ec;
        const auto file_bytes = static_cast<std::size_t>(fs::file_size(backup_path, size_ec));
        const std::uint64_t size_limit = sql_import_size_limit(size_ec ? 0 : file_bytes);
        // 512 is the smallest page size SQLite has; the floor also keeps the division below from
        // meeting a zero.
        const auto page_size = std::max<std::int64_t>(TRY(database_page_size(staging)), 512);
        // Turns the byte limit into pages: a limit of 8 MiB with 4096-byte pages allows 2048. The
        // floor of 1 matters when the limit is smaller than one page.
        if (auto r = staging.exec(
                fmt::format("PRAGMA max_page_count = {};",
                            std::max<std::uint64_t>(1, size_limit / static_cast<std::uint64_t>(page_size))));
            !r)
            return db_error(r.error());
        // The longest value may have the file's size plus 1 MiB (1 << 20), so a 3 MiB file allows
        // 4 MiB, capped at what an int holds. The limit belongs to this connection and does not
        // touch the main database.
        sqlite3_limit(staging.raw(), SQLITE_LIMIT_LENGTH,
                      static_cast<int>(std::min<std::uint64_t>(std::numeric_limits<int>::max(),
                                                               std::uint64_t{file_bytes} + (1u << 20))));
    }

    // Comes first because the later steps rely on a readable file. Every check and upgrade up to
    // the database lock works on the staging copy, so a failure there leaves the main database as
    // it was.
    TRY_VOID(check_database_integrity(staging));
    TRY_VOID(ensure_required_tables(staging));
    // A backup is a file anyone can change: it passes what an imported dump passes, its
    // triggers before the first write to the copy, the rest once it is upgraded.
    TRY_VOID(check_backup_triggers_and_views(staging));
    (void)TRY(apply_incremental_auto_vacuum(staging));
    TRY_VOID(create_tables(staging));
    TRY_VOID(run_schema_migrations(staging));
    TRY_VOID(seed_model_pricing(staging));
    // Checked a second time, since the table creation, migrations and seeding have written to the
    // copy since the first check.
    TRY_VOID(check_database_integrity(staging));
    TRY_VOID(check_staging_schema(staging, StagingSource::Backup));
    TRY_VOID(check_staging_rows(staging_path, StagingSource::Backup));

    std::string safety_stem;
    {
        // Held from the safety copy until the main database is overwritten. If it were released in
        // between, another thread's write could miss the safety copy and then be lost to the
        // restore.
        auto lock = TRY(db.lock_indexed());
        // Passes the backup being restored as protected; making one more copy could otherwise push
        // it over the retention limit and delete it.
        auto safety = TRY(write_db_backup_file(lock.conn(), {backup_path}));
        if (safety) safety_stem = core::text::path_to_utf8(safety->stem());
        TRY_VOID(set_staging_page_size(staging, TRY(database_page_size(lock.conn()))));
        // The destination comes first: here the staging copy is written into the open main
        // database, so the connection in use stays valid and no file is swapped under it.
        auto backup = OnlineBackup::create(lock.conn(), staging);
        if (!backup) return db_error(backup.error());
        auto r = run_backup_to_completion(*backup, "恢复主数据库");
        // If the copy stopped early, this makes SQLite roll back the unfinished write to the main
        // database.
        backup->finish();
        if (!r) return r.error();
    }
    log::info(log::kBackup, "Database restored from backup: {}, safety backup: {}", filename, safety_stem);
    (void)staging.close();
    // The safety copy's name without ".db", or an empty string when there was no main file to
    // copy. Restoring it needs the ending added again.
    return safety_stem;
}

} // namespace quvix::database

namespace quvix::core::codec {
namespace {
const RecordCodec<quvix::database::DbBackupEntry>& db_backup_entry_codec() {
    // Built on the first call and shared afterwards; C++ makes that initialisation run once even
    // with several threads.
    static const RecordCodec<quvix::database::DbBackupEntry> codec = [] {
        using R = quvix::database::DbBackupEntry;
        RecordCodec<R> c("DbBackupEntry");
        c.required("filename", &R::filename).required("sizeBytes", &R::sizeBytes).required("createdAt", &R::createdAt);
        return c;
    }();
    return codec;
}
} // namespace

Json Codec<quvix::database::DbBackupEntry>::write(const quvix::database::DbBackupEntry& e) {
    return db_backup_entry_codec().write(e);
}
} // namespace quvix::core::codec
