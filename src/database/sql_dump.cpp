// The SQL import: a dump's frame (header, digest, closing lines) checked, its statements run on
// a staging copy within the budgets, and the copy put in place of the database.
#include "database/sql_dump.h"
#include "database/sql_dump_parts.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "config/atomic_write.h"
#include "core/text/unicode.h"
#include "database/backup.h"
#include "database/import_checks.h"
#include "database/local_time.h"
#include "database/log.h"
#include "database/schema.h"
#include "database/sync_notify.h"
#include "database/usage_rollup.h"
#include "network/hmac.h"
#include "platform/file_read.h"

namespace quvix::database {

namespace fs = std::filesystem;
using namespace sql_dump_detail;

namespace {

std::mutex g_sanitizer_mutex;
ImportedIconSanitizer g_sanitizer;

AppError dump_too_large(std::uint64_t bytes) {
    const auto limit = kMaxSqlDumpBytes >> 20;
    return AppError::localized(
        "backup.sql.file_too_large",
        fmt::format("SQL 备份文件有 {} 字节，超过了导入的上限 {} MiB，未读取，未导入。", bytes, limit),
        fmt::format("The SQL backup is {} bytes, more than the {} MiB an import reads; it was not read and nothing "
                    "was imported.",
                    bytes, limit));
}

AppError value_too_large() {
    const auto limit = kMaxSqlImportValueBytes >> 20;
    return AppError::localized(
        "backup.sql.value_too_large",
        fmt::format("SQL 备份文件中有一个值超过了 {} MiB（程序自己写入的最大值），未导入，未替换任何数据。", limit),
        fmt::format("The SQL backup holds a value longer than {} MiB, the largest the program itself stores; nothing "
                    "was imported or replaced.",
                    limit));
}

AppError invalid_dump_format() {
    return AppError::localized("backup.sql.invalid_format", "仅支持导入由 Quvix 导出的 SQL 备份文件。",
                               "Only SQL backups exported by Quvix are supported.");
}

// How much of a file is read to find the header line: far more than any blank lines and
// byte-order marks an editor puts before it.
constexpr std::size_t kDumpHeadBytes = 64 * 1024;

AppError stopped_by_shutdown() {
    return AppError::localized("backup.sql.stopped", "程序正在退出，SQL 导入已停止，未替换任何数据。",
                               "The SQL import was stopped because the program is closing; nothing was replaced.");
}

AppError incomplete_file() {
    return AppError::localized("backup.sql.incomplete", "SQL 备份文件不完整：文件在最后一条语句之前就结束了，未导入。",
                               "The SQL backup is incomplete: the file ends before its last statement; nothing was "
                               "imported.");
}

// A cut file and a changed one, told apart before anything runs. `text` begins at the
// header line and `nul_terminated` is the same text as a C string.
Result<void> check_dump_frame(std::string_view text, const char* nul_terminated, SqlImportOptions options) {
    // The digest line is one of the comment lines of the header.
    std::optional<std::pair<std::size_t, std::size_t>> digest_line;
    for (std::size_t pos = 0; pos < text.size() && text.substr(pos, 2) == "--";) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(pos, end - pos).starts_with(kDumpDigestPrefix)) {
            digest_line = std::pair(pos, end);
            break;
        }
        pos = end + 1;
    }
    // A dump ends with a whole statement; one of ours with its closing lines.
    if (!sqlite3_complete(nul_terminated) || (digest_line && !text.ends_with(kDumpClosing))) return incomplete_file();
    if (!digest_line) return {}; // an export of an older version, which wrote none
    auto [from, to] = *digest_line;
    const std::string_view stated = text.substr(from + kDumpDigestPrefix.size(), to - from - kDumpDigestPrefix.size());
    const std::string actual =
        network::lower_hex(network::sha256_of_both(text.substr(0, from), text.substr(std::min(to + 1, text.size()))));
    if (stated == actual) return {};
    if (options.accept_changed_file) {
        log::warn(log::kBackup, "SQL 备份文件的摘要不符（导出后被修改或损坏），按用户确认继续导入");
        return {};
    }
    return AppError::localized("backup.sql.changed_after_export", "文件在导出后被修改或已损坏。",
                               "The file was changed or damaged after export.");
}

} // namespace

void set_imported_icon_sanitizer(ImportedIconSanitizer sanitizer) {
    std::lock_guard lock(g_sanitizer_mutex);
    g_sanitizer = std::move(sanitizer);
}

namespace {

// The dump's text before anything runs: its size, our header (after a byte-order mark, which
// is dropped from `owned`), no NUL byte, and its frame.
Result<void> check_owned_dump(std::string& owned, const SqlImportOptions& options) {
    if (owned.size() > kMaxSqlDumpBytes) return dump_too_large(owned.size());
    owned.erase(0, owned.size() - strip_bom(owned).size());
    const std::string_view sql = owned;
    if (!skip_unicode_space(sql).starts_with(kDumpHeader)) return invalid_dump_format();
    // Our dumps never hold a NUL byte (such text is written as a blob cast). SQLite would
    // take one for the end of the text and import only what came before it.
    if (auto nul = sql.find('\0'); nul != std::string_view::npos) {
        auto line = std::count(sql.begin(), sql.begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1;
        return AppError::localized(
            "backup.sql.nul_byte", fmt::format("SQL 备份文件第 {} 行含有 NUL 字节，文件已损坏，未导入。", line),
            fmt::format("The SQL backup contains a NUL byte on line {}; the file is damaged and was not imported.",
                        line));
    }
    if (sql_imports_stopped()) return stopped_by_shutdown();
    const std::size_t gap = sql.size() - skip_unicode_space(sql).size();
    return check_dump_frame(sql.substr(gap), owned.c_str() + gap, options);
}

// Why the staging copy's run was stopped, if it was: the exit, or its deadline.
std::optional<AppError> stopped_failure(const RunLimits& limits, std::chrono::steady_clock::duration time_limit) {
    if (limits.stopped == RunLimits::Stop::Shutdown) return stopped_by_shutdown();
    if (limits.stopped == RunLimits::Stop::Deadline) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
        return AppError::localized(
            "backup.sql.time_limit",
            fmt::format("SQL 导入超过了与文件大小相称的时限（{} 秒），已停止，未替换任何数据。", seconds),
            fmt::format("The SQL import was stopped after {} s, the time allowed for a file of this size; nothing "
                        "was replaced.",
                        seconds));
    }
    return std::nullopt;
}

// The staging copy's failure as the user reads it: past a limit, or the failure itself.
AppError staged_failure(const AppError& failure, int failed_sqlite_code, bool value_capped, const fs::path& staging_dir,
                        std::uint64_t size_limit) {
    // Past the program's own largest value rather than past what the file's text holds.
    if (value_capped && (failed_sqlite_code & 0xff) == SQLITE_TOOBIG) return value_too_large();
    if (hit_size_limit(failure, failed_sqlite_code, staging_dir, size_limit)) {
        log::warn(log::kBackup, "SQL 导入的暂存库超过了上限 {} 字节: {}", size_limit, failure.display());
        return too_large(size_limit);
    }
    return failure;
}

// The live database replaced by the checked staging copy, after a safety copy of it and with
// the rows this device keeps of its own (`keep_tables`, its sign-ins) carried over. The name
// of the safety copy, "" when there was nothing to copy.
Result<std::string> replace_with_staging(DatabaseHandle& db, Connection& staging,
                                         std::span<const std::string_view> keep_tables,
                                         const SqlImportOptions& options) {
    auto file_lock = TRY(lock_backup_file_operations());
    auto lock = TRY(db.lock_indexed());
    std::string safety_stem;
    if (auto safety = TRY(write_db_backup_file(lock.conn(), {})))
        safety_stem = core::text::path_to_utf8(safety->stem());

    if (!keep_tables.empty()) {
        TRY_VOID(copy_local_tables(lock.conn(), staging, keep_tables));
        bool is_sync_list = keep_tables.size() == KEEP_LOCAL_TABLES.size() &&
                            std::equal(keep_tables.begin(), keep_tables.end(), KEEP_LOCAL_TABLES.begin());
        if (is_sync_list) TRY_VOID(keep_local_quvix_group_providers(lock.conn(), staging));
    }
    TRY_VOID(keep_own_card_sign_ins(lock.conn(), staging, options.own_sign_ins));

    TRY_VOID(set_staging_page_size(staging, TRY(database_page_size(lock.conn()))));
    {
        auto backup = OnlineBackup::create(lock.conn(), staging);
        if (!backup) return db_error(backup.error());
        auto r = run_backup_to_completion(*backup, "替换主数据库");
        backup->finish();
        if (!r) return r.error();
    }
    (void)staging.close();
    // Every synced row may differ now. A sync download quiets only its own backend here, so
    // the other one's automatic upload takes what it brought in.
    notify_auto_sync_of_replaced_tables();
    return safety_stem;
}

// Made with the main database's page size, so that the final page copy needs no rewrite.
// The staging file is thrown away on any failure and only read by the final page copy, so it
// needs neither a rollback journal on disk nor flushes.
Result<void> prepare_staging_copy(DatabaseHandle& db, Connection& staging) {
    std::int64_t main_page_size = 0;
    {
        auto main_lock = TRY(db.lock());
        main_page_size = TRY(database_page_size(main_lock.conn()));
    }
    TRY_VOID(set_staging_page_size(staging, main_page_size));
    if (auto r = staging.exec("PRAGMA auto_vacuum = INCREMENTAL;"); !r)
        return db_error("设置暂存库 auto_vacuum 失败: ", r.error());
    (void)staging.exec("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF; PRAGMA cache_size = -65536;");
    return {};
}

// The staging copy's bounds for a dump of `text_size` bytes, and what they replaced.
struct StagingBounds {
    std::uint64_t size_limit = 0;
    int length_before = 0;     // the value length limit before
    bool value_capped = false; // the program's own largest value is below the file's bound
};

// The dump and the upgrade of what it holds may fill only a copy in proportion to the file,
// and no value may be longer than the file's own text of it could be.
Result<StagingBounds> bound_staging_copy(Connection& staging, std::size_t text_size) {
    StagingBounds bounds;
    bounds.size_limit = sql_import_size_limit(text_size);
    const auto staging_page_size = std::max<std::int64_t>(TRY(database_page_size(staging)), 512);
    const auto page_limit = static_cast<std::int64_t>(
        std::max<std::uint64_t>(1, bounds.size_limit / static_cast<std::uint64_t>(staging_page_size)));
    if (auto r = staging.exec(fmt::format("PRAGMA max_page_count = {};", std::min(page_limit, kNoPageLimit))); !r)
        return db_error(r.error());
    bounds.length_before = sqlite3_limit(staging.raw(), SQLITE_LIMIT_LENGTH, -1);
    const std::uint64_t by_file = 2 * std::uint64_t{text_size} + (1u << 20);
    bounds.value_capped = kMaxSqlImportValueBytes < by_file;
    sqlite3_limit(staging.raw(), SQLITE_LIMIT_LENGTH,
                  static_cast<int>(std::min<std::uint64_t>(
                      {std::uint64_t{std::numeric_limits<int>::max()}, kMaxSqlImportValueBytes, by_file})));
    return bounds;
}

// Runs the dump on the staging copy, upgrades what it holds to the current schema and checks
// that the result is of exactly our own shape. A failure of SQLite's own leaves its code in
// `failed_sqlite_code`.
Result<void> run_dump_on_staging(Connection& staging, const std::string& text, const fs::path& staging_path,
                                 int& failed_sqlite_code) {
    auto executed = execute_dump(staging, text);
    if (!executed) {
        failed_sqlite_code = executed.error().code;
        roll_back_if_open(staging);
        return db_error("执行 SQL 导入失败: ", executed.error());
    }
    if (staging.in_transaction()) {
        roll_back_if_open(staging);
        return AppError::localized("backup.sql.incomplete_transaction", "SQL 备份事务未完成，文件可能已截断。",
                                   "The SQL backup transaction is incomplete; the file may be truncated.");
    }
    TRY_VOID(ensure_required_tables(staging));
    TRY_VOID(create_tables(staging));
    TRY_VOID(run_schema_migrations(staging));
    {
        ImportedIconSanitizer sanitizer;
        {
            std::lock_guard lock(g_sanitizer_mutex);
            sanitizer = g_sanitizer;
        }
        if (sanitizer) TRY_VOID(sanitizer(staging));
    }
    // Only a database of exactly our own shape, whose rows our readers read, replaces
    // the live one: anything else would break every later use of it, after restarts too.
    TRY_VOID(check_staging_schema(staging));
    TRY_VOID(check_staging_rows(staging_path));
    return {};
}

// The import of a dump held in `owned` (taken over, so a file's text is never copied): run on
// a staging copy under limits in proportion to the file, checked, then put in place.
Result<std::string> import_owned_sql(DatabaseHandle& db, std::string owned,
                                     std::span<const std::string_view> keep_tables, SqlImportOptions options) {
    TRY_VOID(check_owned_dump(owned, options));
    const std::string& text = owned;

    // Next to the database, not in the system's temporary folder: the copy holds every key,
    // and one left behind by a crash is found and removed at the next start.
    const fs::path staging_dir =
        db.path().empty() ? TRY(system_temp_dir("创建临时数据库文件失败")) : db.path().parent_path();
    const fs::path staging_path =
        TRY(create_unique_file(staging_dir, kStagingPrefix, kStagingSuffix, "创建临时数据库文件失败"));
    struct StagingFile {
        fs::path path;
        ~StagingFile() {
            std::error_code ec;
            fs::remove(path, ec);
            fs::remove(core::text::path_from_text(core::text::path_to_utf8(path) + "-journal"), ec);
        }
    } staging_file{staging_path};

    auto opened = Connection::open(staging_path);
    if (!opened) return db_error(opened.error());
    Connection staging = std::move(*opened);
    TRY_VOID(prepare_staging_copy(db, staging));
    const StagingBounds bounds = TRY(bound_staging_copy(staging, text.size()));
    const std::uint64_t size_limit = bounds.size_limit;

    // Everything that runs on the staging copy has a deadline in proportion to the dump and
    // ends when the program does: a dump must not hold the import, or the exit, for ever.
    const auto time_limit = sql_import_time_limit(text.size());
    RunLimits limits{std::chrono::steady_clock::now() + time_limit};
    sqlite3_progress_handler(staging.raw(), 1000, &check_run_limits, &limits);
    // The handler points at `limits`, which goes before the connection does; a connection
    // already closed (the copy is closed once it has replaced the database) has none left.
    struct ProgressOff {
        Connection& conn;
        ~ProgressOff() {
            if (conn.raw() != nullptr) sqlite3_progress_handler(conn.raw(), 0, nullptr, nullptr);
        }
    } progress_off{staging};
    int failed_sqlite_code = 0;
    auto staged = run_dump_on_staging(staging, text, staging_path, failed_sqlite_code);
    sqlite3_progress_handler(staging.raw(), 0, nullptr, nullptr);
    if (auto stopped = stopped_failure(limits, time_limit)) return *stopped;
    if (!staged)
        return staged_failure(staged.error(), failed_sqlite_code, bounds.value_capped, staging_dir, size_limit);
    // From here on only this device's own rows come in (a sync import keeps its local tables).
    if (auto r = staging.exec(fmt::format("PRAGMA max_page_count = {};", kNoPageLimit)); !r) return db_error(r.error());
    sqlite3_limit(staging.raw(), SQLITE_LIMIT_LENGTH, bounds.length_before);
    return replace_with_staging(db, staging, keep_tables, options);
}

} // namespace

Result<std::string> import_database_sql(DatabaseHandle& db, std::string_view sql,
                                        std::span<const std::string_view> keep_tables, SqlImportOptions options) {
    if (sql.size() > kMaxSqlDumpBytes) return dump_too_large(sql.size());
    return import_owned_sql(db, std::string(sql), keep_tables, options);
}

Result<std::string> import_database_sql_file(DatabaseHandle& db, const fs::path& path, SqlImportOptions options) {
    std::error_code ec;
    if (!fs::exists(path, ec))
        return AppError::invalid_input("SQL 文件不存在: " + path_display(core::text::path_to_utf8(path)));
    // Whether it is a dump at all shows in its first line: a large file of anything else is
    // refused before it is read into memory.
    if (auto head = platform::read_regular_file_head(path, kDumpHeadBytes); head) {
        const std::string_view start = skip_unicode_space(strip_bom(*head));
        if (!start.starts_with(kDumpHeader) && !kDumpHeader.starts_with(start)) return invalid_dump_format();
        if (start.size() < kDumpHeader.size() && head->size() == kDumpHeadBytes) return invalid_dump_format();
    }
    // Refused by its size before it is read (the read below checks it again, on what it reads).
    if (auto size = fs::file_size(path, ec); !ec && size > kMaxSqlDumpBytes) return dump_too_large(size);
    auto text = config::read_utf8_file(path, kMaxSqlDumpBytes);
    if (!text) {
        // Grown past the bound since its size was looked at.
        if (auto size = fs::file_size(path, ec); !ec && size > kMaxSqlDumpBytes) return dump_too_large(size);
        return text.error();
    }
    return import_owned_sql(db, std::move(*text), {}, options);
}

Result<std::string> import_database_sql_bytes(DatabaseHandle& db, std::string_view bytes, SqlImportOptions options) {
    if (bytes.size() > kMaxSqlUploadBytes)
        return AppError::invalid_input(fmt::format("SQL file is too large: more than {} bytes", kMaxSqlUploadBytes));
    if (!core::text::is_valid_utf8(bytes)) return AppError::invalid_input("SQL file is not valid UTF-8 text");
    return import_database_sql(db, bytes, {}, options);
}

} // namespace quvix::database
