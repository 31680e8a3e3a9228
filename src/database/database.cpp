#include "database/database.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>

#include "core/log/phase_log.h"
#include "core/text/unicode.h"
#include "database/backup.h"
#include "database/log.h"
#include "database/schema.h"
#include "database/sql_dump.h"
#include "database/sync_notify.h"
#include "platform/fs.h"

namespace quvix::database {

AppError db_error(const SqlError& e) { return AppError::database(e.message); }
AppError db_error(std::string_view prefix, const SqlError& e) {
    return AppError::database(std::string(prefix) + e.message);
}

Result<std::optional<std::string>> query_optional_text(Connection& conn, std::string_view sql, std::string_view key) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return db_error(stmt.error());
    if (auto bound = stmt->bind(1, key); !bound) return db_error(bound.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    if (!*row) return std::optional<std::string>();
    auto value = stmt->text(0);
    if (!value) return db_error(value.error());
    return std::optional<std::string>(std::move(*value));
}

Result<void> exec(Connection& conn, std::string_view sql) {
    if (auto r = conn.exec(sql); !r) return db_error(r.error());
    return {};
}

Result<void> exec_with(Connection& conn, std::string_view sql, std::string_view prefix) {
    if (auto r = conn.exec(sql); !r) return db_error(prefix, r.error());
    return {};
}

Transaction::~Transaction() { rollback(); }

void Transaction::rollback() {
    // SQLite may have ended it already (some errors roll back on their own).
    if (m_open && m_conn.in_transaction()) (void)m_conn.exec("ROLLBACK");
    m_open = false;
}

SqlResult<void> Transaction::begin_sql() {
    auto r = m_conn.exec(m_start == Start::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    if (r) m_open = true;
    return r;
}

// A failed COMMIT leaves the transaction open (SQLITE_BUSY): the guard still rolls it back.
SqlResult<void> Transaction::commit_sql() {
    auto r = m_conn.exec("COMMIT");
    if (r) m_open = false;
    return r;
}

Result<void> Transaction::begin(std::string_view prefix) {
    auto r = begin_sql();
    if (!r) return prefix.empty() ? db_error(r.error()) : db_error(prefix, r.error());
    return {};
}

Result<void> Transaction::commit(std::string_view prefix) {
    auto r = commit_sql();
    if (!r) return prefix.empty() ? db_error(r.error()) : db_error(prefix, r.error());
    return {};
}

void roll_back_if_open(Connection& conn) {
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
}

Savepoint::~Savepoint() { rollback(); }

SqlResult<void> Savepoint::begin() {
    auto r = m_conn.exec(fmt::format("SAVEPOINT {}", m_name));
    if (r) m_open = true;
    return r;
}

SqlResult<void> Savepoint::release() {
    auto r = m_conn.exec(fmt::format("RELEASE {}", m_name));
    if (r) m_open = false;
    return r;
}

void Savepoint::rollback() {
    if (!m_open) return;
    m_open = false;
    // A failure that ended the whole transaction took the savepoint with it.
    if (!m_conn.in_transaction()) return;
    (void)m_conn.exec(fmt::format("ROLLBACK TO {}", m_name));
    (void)m_conn.exec(fmt::format("RELEASE {}", m_name));
}

std::string version_too_new_message(std::int32_t found) {
    return fmt::format("数据库版本过新（{}），当前应用仅支持 {}，请升级应用后再尝试。", found, SCHEMA_VERSION);
}

// ---- DatabaseHandle --------------------------------------------------------------------

DatabaseHandle::DatabaseHandle(Connection conn, std::filesystem::path path)
    : m_conn(std::move(conn)), m_path(std::move(path)) {
    if (m_conn.is_open()) sqlite3_busy_handler(m_conn.raw(), &DatabaseHandle::wait_for_log_cut, this);
}

int DatabaseHandle::wait_for_log_cut(void* handle, int attempts) {
    // Any other lock held elsewhere fails at once, as without a handler. A cut takes well
    // under a second; the bound only keeps a stuck one from holding a writer for ever.
    auto* self = static_cast<DatabaseHandle*>(handle);
    std::unique_lock guard(self->m_cut_mutex);
    if (!self->m_cutting || attempts > 100) return 0;
    self->m_cut_done.wait_for(guard, std::chrono::milliseconds(50), [&] { return !self->m_cutting; });
    return 1;
}

DatabaseHandle::Lock::Lock(DatabaseHandle& handle, std::unique_lock<std::mutex> lock)
    : m_handle(&handle), m_lock(std::move(lock)), m_exceptions_at_entry(std::uncaught_exceptions()) {}

DatabaseHandle::Lock::Lock(Lock&& other) noexcept
    : m_handle(other.m_handle), m_lock(std::move(other.m_lock)), m_exceptions_at_entry(other.m_exceptions_at_entry) {}

DatabaseHandle::Lock::~Lock() {
    // Leaving by an exception means the holder stopped half-way: the connection may sit in
    // the middle of a savepoint, so later users must not trust it.
    if (m_lock.owns_lock() && std::uncaught_exceptions() > m_exceptions_at_entry) m_handle->m_poisoned.store(true);
}

namespace {
thread_local const DatabaseHandle::IndexNeed* t_index_need = nullptr;
} // namespace

DatabaseHandle::IndexNeed::IndexNeed(DatabaseHandle& db, std::string_view index)
    : m_db(&db), m_index(index), m_outer(t_index_need) {
    t_index_need = this;
}

DatabaseHandle::IndexNeed::~IndexNeed() { t_index_need = m_outer; }

std::unique_lock<std::mutex> DatabaseHandle::acquire_before_build() {
    m_plain_lockers.fetch_add(1);
    std::unique_lock guard(m_mutex);
    m_plain_lockers.fetch_sub(1);
    // An index build behind a sync run lets this caller in before its next index.
    if (m_build_yielding) m_index_ready.notify_all();
    return guard;
}

Result<DatabaseHandle::Lock> DatabaseHandle::lock() {
    for (const IndexNeed* need = t_index_need; need != nullptr; need = need->m_outer)
        if (need->m_db == this) return lock_indexed(need->m_index);
    return lock_unindexed();
}

Result<DatabaseHandle::Lock> DatabaseHandle::lock_unindexed() {
    std::unique_lock guard = acquire_before_build();
    if (m_poisoned.load()) return AppError::database("Mutex lock failed: poisoned lock: another task failed inside");
    return Lock(*this, std::move(guard));
}

std::optional<DatabaseHandle::Lock> DatabaseHandle::try_lock() {
    std::unique_lock guard(m_mutex, std::try_to_lock);
    if (!guard.owns_lock() || m_poisoned.load()) return std::nullopt;
    return Lock(*this, std::move(guard));
}

std::optional<DatabaseHandle::ReadLock> DatabaseHandle::lock_reader() {
    std::unique_lock guard(m_reader_mutex);
    if (!m_reader && !m_reader_failed) {
        auto opened = m_path.empty() ? SqlResult<Connection>(std::unexpected(SqlError{}))
                                     : Connection::open(m_path, OpenMode::ReadOnly);
        if (opened)
            m_reader.emplace(std::move(*opened));
        else
            m_reader_failed = true;
    }
    if (!m_reader) return std::nullopt;
    return ReadLock(std::move(guard), *m_reader);
}

DatabaseHandle::~DatabaseHandle() {
    {
        std::lock_guard guard(m_behind_mutex);
        if (m_behind.joinable()) m_behind.join();
    }
    // A copy in progress ends first (its connection with it); the last connection's close
    // copies what is left.
    if (m_copier.joinable()) {
        m_copier.request_stop();
        m_copier.join();
    }
}

void DatabaseHandle::copy_log_back_behind() {
    if (m_path.empty()) return;
    std::lock_guard guard(m_copy_mutex);
    m_copy_wanted = true;
    m_copy_idle = false;
    if (!m_copier.joinable()) m_copier = std::jthread([this](std::stop_token stop) { copy_log_back_loop(stop); });
    m_copy_requested.notify_all();
}

void DatabaseHandle::wait_for_log_copies() {
    std::unique_lock lock(m_copy_mutex);
    m_copy_requested.wait(lock, [&] { return m_copy_idle; });
}

void DatabaseHandle::copy_log_back_loop(std::stop_token stop) {
    std::optional<Connection> own;
    // A copy that could not take every frame (another connection copying, or a reader still on
    // older pages) is tried again a while later, a bounded number of times: what it leaves is
    // copied by the next commit past the automatic checkpoint's size anyway.
    constexpr int kRetries = 20;
    int retries_left = 0;
    std::unique_lock lock(m_copy_mutex);
    while (!stop.stop_requested()) {
        if (m_copy_wanted) {
            retries_left = kRetries;
        } else if (retries_left > 0) {
            m_copy_requested.wait_for(lock, stop, std::chrono::milliseconds(100), [&] { return m_copy_wanted; });
            if (m_copy_wanted) retries_left = kRetries;
            --retries_left;
        } else {
            m_copy_idle = true;
            m_copy_requested.notify_all();
            m_copy_requested.wait(lock, stop, [&] { return m_copy_wanted; });
            continue;
        }
        if (stop.stop_requested()) break;
        m_copy_wanted = false;
        lock.unlock();
        if (!own) {
            // A connection finds the log at its first read; a checkpoint before one sees none.
            if (auto opened = Connection::open(m_path); opened && opened->exec("SELECT COUNT(*) FROM sqlite_master"))
                own.emplace(std::move(*opened));
        }
        int log_frames = 0, copied_frames = 0;
        const int rc =
            own ? sqlite3_wal_checkpoint_v2(own->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_frames, &copied_frames)
                : SQLITE_CANTOPEN;
        const bool whole = own && rc == SQLITE_OK && copied_frames >= log_frames;
        if (whole && log_frames > 0) shrink_copied_log(*own);
        lock.lock();
        if (!own || whole) retries_left = 0;
    }
    m_copy_idle = true;
    m_copy_requested.notify_all();
}

void DatabaseHandle::shrink_copied_log(Connection& own) {
    // A log the copy has emptied is cut to its limit by the next writer that starts it again,
    // at that writer's commit: for the log of a first import, hundreds of megabytes, the cut
    // takes tens of milliseconds, in the middle of whatever sync run commits next. It is cut
    // here instead, behind the answers. Readers go on meanwhile (the log is empty, they read
    // the file); a reader still on the log's pages makes the cut give up at once, and a writer
    // on the shared connection waits for it (wait_for_log_cut).
    std::error_code ec;
    const auto size =
        std::filesystem::file_size(core::text::path_from_text(core::text::path_to_utf8(m_path) + "-wal"), ec);
    if (ec) return;
    std::int64_t most = -1;
    {
        // The limit is the shared connection's setting.
        auto held = try_lock();
        if (!held) return;
        auto limit = held->conn().prepare("PRAGMA journal_size_limit");
        if (!limit || !limit->step().value_or(false)) return;
        most = limit->integer_or_zero(0);
    }
    if (most < 0 || size <= static_cast<std::uintmax_t>(most)) return;
    {
        std::lock_guard guard(m_cut_mutex);
        m_cutting = true;
    }
    // The log is cut as its next writer would cut it: a transaction whose first frame starts
    // the emptied log again cuts the file to the limit at its commit. That frame rewrites the
    // file's version as it is. The file keeps the limit's length, which the next writes reuse
    // instead of growing a new file.
    if (own.exec("PRAGMA journal_size_limit = " + std::to_string(most)) && own.exec("BEGIN IMMEDIATE")) {
        auto version = own.prepare("PRAGMA user_version");
        bool written = version && version->step().value_or(false);
        if (written) {
            const std::int64_t value = version->integer_or_zero(0);
            version->reset();
            written = static_cast<bool>(own.exec("PRAGMA user_version = " + std::to_string(value)));
        }
        if (!written || !own.exec("COMMIT")) (void)own.exec("ROLLBACK");
    }
    {
        std::lock_guard guard(m_cut_mutex);
        m_cutting = false;
    }
    m_cut_done.notify_all();
}

bool DatabaseHandle::request_log_indexes_back(std::string_view index) const {
    if (index.empty()) return m_pending_indexes.empty();
    return std::find(m_pending_indexes.begin(), m_pending_indexes.end(), index) == m_pending_indexes.end();
}

bool DatabaseHandle::request_log_indexes_wanted(std::string_view index) const {
    return m_index_builder != std::this_thread::get_id() && !request_log_indexes_back(index);
}

void DatabaseHandle::wait_for_indexes_locked(std::unique_lock<std::mutex>& guard, std::string_view index) {
    if (!request_log_indexes_wanted(index)) return;
    // A sync run's log shows what its readers waited for an index build.
    const core::log::PhaseTimer waiting("index wait");
    m_index_waits.emplace_back(index);
    // A build held back starts for this reader.
    if (m_build_holds > 0) m_index_ready.notify_all();
    m_index_ready.wait(guard, [&] { return !request_log_indexes_wanted(index); });
    m_index_waits.erase(std::find(m_index_waits.begin(), m_index_waits.end(), index));
    // The build may be waiting for this reader's turn.
    m_index_ready.notify_all();
}

Result<DatabaseHandle::Lock> DatabaseHandle::lock_indexed(std::string_view index) {
    std::unique_lock guard = acquire_before_build();
    wait_for_indexes_locked(guard, index);
    if (m_poisoned.load()) return AppError::database("Mutex lock failed: poisoned lock: another task failed inside");
    return Lock(*this, std::move(guard));
}

void DatabaseHandle::wait_for_request_log_indexes(std::string_view index) {
    std::unique_lock guard = acquire_before_build();
    wait_for_indexes_locked(guard, index);
}

std::size_t DatabaseHandle::request_log_index_waiters() {
    std::lock_guard guard(m_mutex);
    return m_index_waits.size();
}

Result<DatabaseHandle::Lock> DatabaseHandle::lock_after_index_readers() {
    std::unique_lock guard(m_mutex);
    // A std::mutex is not fair: the build, taking it again at once for its next index, would
    // keep a caller of lock() (the pre-summed statistics) waiting for every index. Such a
    // caller goes first; one that comes while an index is being built waits for that one only.
    m_build_yielding = true;
    m_index_ready.wait(guard, [&] {
        // A hold still waiting for the mutex counts: the build that just gave way to it must
        // not take the connection back before it.
        return m_plain_lockers.load() == 0 && (m_holds_wanted.load() == 0 || !m_index_waits.empty()) &&
               std::none_of(m_index_waits.begin(), m_index_waits.end(),
                            [&](const std::string& index) { return request_log_indexes_back(index); });
    });
    m_build_yielding = false;
    if (m_poisoned.load()) return AppError::database("Mutex lock failed: poisoned lock: another task failed inside");
    return Lock(*this, std::move(guard));
}

DatabaseHandle::IndexBuildHold::IndexBuildHold(DatabaseHandle& db) : m_db(&db) {
    // Said before the mutex is asked for: an index being built sees it and gives way.
    db.m_holds_wanted.fetch_add(1);
    std::lock_guard guard(db.m_mutex);
    ++db.m_build_holds;
}

DatabaseHandle::IndexBuildHold::~IndexBuildHold() {
    {
        // Under the mutex, so that a build checking for holds cannot miss the notification.
        std::lock_guard guard(m_db->m_mutex);
        --m_db->m_build_holds;
        m_db->m_holds_wanted.fetch_sub(1);
    }
    m_db->m_index_ready.notify_all();
}

bool DatabaseHandle::index_build_should_yield() const {
    // The waiters change only under the mutex, which the builder holds.
    return m_holds_wanted.load(std::memory_order_relaxed) > 0 && m_index_waits.empty();
}

void DatabaseHandle::run_behind(std::function<void()> work) {
    std::lock_guard guard(m_behind_mutex);
    if (m_behind.joinable()) m_behind.join();
    m_behind = std::jthread([work = std::move(work)] { work(); });
}

void DatabaseHandle::give_up_pending_request_log_indexes() {
    std::lock_guard guard(m_mutex);
    m_pending_indexes.clear();
    m_index_ready.notify_all();
}

void DatabaseHandle::Lock::set_pending_request_log_indexes(std::vector<std::string> names, std::thread::id builder) {
    auto& pending = m_handle->m_pending_indexes;
    for (auto& name : names)
        if (std::find(pending.begin(), pending.end(), name) == pending.end()) pending.push_back(std::move(name));
    m_handle->m_index_builder = builder;
    m_handle->m_index_ready.notify_all();
}

void DatabaseHandle::Lock::hand_pending_request_log_indexes_to(std::thread::id builder) {
    m_handle->m_index_builder = builder;
    m_handle->m_index_ready.notify_all();
}

bool DatabaseHandle::Lock::request_log_index_pending(std::string_view name) const {
    return !m_handle->request_log_indexes_back(name);
}

void DatabaseHandle::Lock::request_log_index_ready(std::string_view name) {
    auto& pending = m_handle->m_pending_indexes;
    pending.erase(std::remove(pending.begin(), pending.end(), name), pending.end());
    m_handle->m_index_ready.notify_all();
}

// ---- connection-level helpers ------------------------------------------------------------

namespace {

Result<std::int64_t> query_single_integer(Connection& conn, std::string_view sql, std::string_view failure_prefix) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return db_error(failure_prefix, stmt.error());
    auto row = stmt->step();
    if (!row) return db_error(failure_prefix, row.error());
    if (!*row) return db_error(failure_prefix, SqlError{SQLITE_DONE, "Query returned no rows"});
    auto v = stmt->integer(0);
    if (!v) return db_error(failure_prefix, v.error());
    return *v;
}

// The rows of the request log a connection with the change hook has inserted, changed or
// deleted: used on the connection's own thread, under its handle's lock.
struct RequestLogChanges {
    std::int64_t rows = 0;
};
constexpr const char* kRequestLogChangesKey = "quvix_request_log_changes";

void change_hook(void* changes, int op, const char*, const char* table, sqlite3_int64) {
    if (op != SQLITE_INSERT && op != SQLITE_UPDATE && op != SQLITE_DELETE) return;
    // Called for every row a usage sync writes into the request log, which is never synced:
    // its name (as SQLite gives it, the table's own) is turned away before any comparison.
    if (table && std::strcmp(table, "proxy_request_logs") == 0) {
        ++static_cast<RequestLogChanges*>(changes)->rows;
        return;
    }
    if (!table || !is_auto_sync_table(table)) return;
    notify_webdav_auto_sync(table);
    notify_s3_auto_sync(table);
}

// "Its metadata can be read": anything there, even a dangling link, counts.
bool file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    auto st = platform::entry_status(path, ec);
    return !ec && st.type() != std::filesystem::file_type::not_found;
}

} // namespace

Result<std::int32_t> get_user_version(Connection& conn) {
    auto v = TRY(query_single_integer(conn, "PRAGMA user_version;", "读取 user_version 失败: "));
    return static_cast<std::int32_t>(v);
}

Result<void> set_user_version(Connection& conn, std::int32_t version) {
    if (version < 0) return AppError::database("user_version 不能为负数");
    auto r = conn.exec(fmt::format("PRAGMA user_version = {};", version));
    if (!r) return db_error("写入 user_version 失败: ", r.error());
    return {};
}

Result<std::int64_t> read_auto_vacuum_mode(Connection& conn) {
    return query_single_integer(conn, "PRAGMA auto_vacuum;", "读取 auto_vacuum 失败: ");
}

Result<bool> has_user_tables(Connection& conn) {
    auto n = TRY(query_single_integer(
        conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'",
        "读取表数量失败: "));
    return n > 0;
}

Result<void> run_schema_migrations(Connection& conn) {
    if (auto r = conn.exec("SAVEPOINT schema_migration;"); !r) return db_error("开启迁移 savepoint 失败: ", r.error());

    auto climb = [&]() -> Result<void> {
        for (const char* table : {"mcp_servers", "skills"}) {
            if (TRY(table_exists(conn, table)))
                TRY(add_column_if_missing(conn, table, "enabled_opencode", "BOOLEAN NOT NULL DEFAULT 0"));
        }
        std::int32_t version = TRY(get_user_version(conn));
        if (version > SCHEMA_VERSION) return AppError::database(version_too_new_message(version));
        return apply_schema_migrations(conn, version);
    };

    if (auto r = climb(); !r) {
        (void)conn.exec("ROLLBACK TO schema_migration;");
        (void)conn.exec("RELEASE schema_migration;");
        return r;
    }
    if (auto r = conn.exec("RELEASE schema_migration;"); !r) {
        (void)conn.exec("ROLLBACK TO schema_migration;");
        (void)conn.exec("RELEASE schema_migration;");
        return db_error("提交迁移 savepoint 失败: ", r.error());
    }
    return {};
}

Result<bool> apply_incremental_auto_vacuum(Connection& conn) {
    if (TRY(read_auto_vacuum_mode(conn)) == 2) return false;
    bool tables = TRY(has_user_tables(conn));
    if (auto r = conn.exec("PRAGMA auto_vacuum = INCREMENTAL;"); !r)
        return db_error("设置 auto_vacuum 失败: ", r.error());
    if (!tables) return false;
    if (auto r = conn.exec("VACUUM;"); !r) return db_error("执行 VACUUM 失败: ", r.error());
    if (auto r = conn.exec("PRAGMA foreign_keys = ON;"); !r) return db_error("恢复 foreign_keys 失败: ", r.error());
    return true;
}

void install_change_hook(Connection& conn) {
    auto* changes = new RequestLogChanges;
    if (sqlite3_set_clientdata(conn.raw(), kRequestLogChangesKey, changes,
                               [](void* p) { delete static_cast<RequestLogChanges*>(p); }) != SQLITE_OK) {
        delete changes;
        return;
    }
    sqlite3_update_hook(conn.raw(), &change_hook, changes);
}

std::optional<std::int64_t> request_log_row_changes(Connection& conn) {
    const auto* changes =
        static_cast<const RequestLogChanges*>(sqlite3_get_clientdata(conn.raw(), kRequestLogChangesKey));
    if (changes == nullptr) return std::nullopt;
    return changes->rows;
}

// ---- handle-level operations ---------------------------------------------------------------

Result<void> run_schema_migrations_locked(DatabaseHandle& db) {
    auto lock = TRY(db.lock());
    return run_schema_migrations(lock.conn());
}

Result<bool> ensure_incremental_auto_vacuum(DatabaseHandle& db) {
    bool tables = false;
    {
        auto lock = TRY(db.lock());
        std::int64_t mode = TRY(read_auto_vacuum_mode(lock.conn()));
        if (mode == 2) return false;
        tables = TRY(has_user_tables(lock.conn()));
        if (tables)
            log::info(log::kDatabase, "Detected auto_vacuum={}, rebuilding database to enable incremental vacuum",
                      mode);
    }
    // The rebuild rewrites the whole file: never without a copy to fall back on.
    if (tables) (void)TRY(create_db_safety_backup(db));
    bool rebuilt = false;
    {
        auto lock = TRY(db.lock());
        rebuilt = TRY(apply_incremental_auto_vacuum(lock.conn()));
    }
    if (rebuilt)
        log::info(log::kDatabase, "Incremental auto-vacuum enabled after database rebuild");
    else
        log::info(log::kDatabase, "Incremental auto-vacuum configured for new database");
    return rebuilt;
}

Result<void> ensure_model_pricing_seeded(DatabaseHandle& db) {
    auto lock = TRY(db.lock());
    return seed_model_pricing(lock.conn());
}

Result<std::optional<std::int32_t>> precheck_database_version(const std::filesystem::path& db_path) {
    if (!file_exists(db_path)) return std::optional<std::int32_t>();
    auto conn = Connection::open(db_path);
    if (!conn) return db_error(conn.error());
    std::int32_t version = TRY(get_user_version(*conn));
    (void)conn->close();
    if (version > SCHEMA_VERSION) return std::optional<std::int32_t>(version);
    return std::optional<std::int32_t>();
}

Result<SharedDatabase> open_main_database(const std::filesystem::path& data_dir) {
    const std::filesystem::path path = data_dir / kDatabaseFileName;
    const bool is_new = !file_exists(path);

    // Every provider's settings, keys included, live in this file: the folder and the file are
    // their owner's alone. SQLite gives the -wal and -shm files the mode of the database file,
    // so a database created 0600 here keeps its companions private too; one made by an earlier
    // version is narrowed along with whatever companions a crash left behind.
    if (auto parent = path.parent_path(); !parent.empty()) TRY_VOID(platform::make_private_dir(parent));
    if (is_new) {
        auto created = platform::write_new_file(
            path, {}, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        if (!created && created.error().code != EEXIST)
            return app_error_io(core::text::path_to_utf8(path), std::move(created).error());
    } else {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            auto file = path;
            file += suffix;
            if (file_exists(file)) (void)platform::restrict_to_owner(file);
        }
    }

    // A staging copy of an import that a crash or a kill interrupted holds every key; nothing
    // can be importing yet.
    if (auto parent = path.parent_path(); !parent.empty()) remove_leftover_import_staging(parent);

    auto opened = Connection::open(path);
    if (!opened) return db_error(opened.error());
    Connection conn = std::move(*opened);
    if (auto r = conn.exec("PRAGMA foreign_keys = ON;"); !r) return db_error(r.error());
    // SQLite accepts a change away from auto_vacuum mode 0 only before the first table
    // exists (or through VACUUM), so a new file gets it now, and its page size too: the
    // request log's rows are wide and its import writes hundreds of thousands of them, which
    // 8 KB pages write with fewer page splits and fewer pages per commit than 4 KB ones. A
    // file made with another size keeps it; copies into it are made with its size.
    if (is_new)
        if (auto r = conn.exec("PRAGMA page_size = 8192; PRAGMA auto_vacuum = INCREMENTAL;"); !r)
            return db_error(r.error());
    // Write-ahead logging, after the auto-vacuum choice (switching the journal writes the
    // file's first page, after which a new file's auto-vacuum mode can no longer change):
    // a crash mid-write leaves the last committed state, and readers outside this
    // connection never see a half-applied change.
    if (auto r = conn.exec("PRAGMA journal_mode = WAL;"); !r) return db_error(r.error());
    // A page cache large enough for the request-log indexes: the daily roll-up deletes
    // whole days of rows from a table with seven indexes, which thrashes the default cache.
    (void)conn.exec("PRAGMA cache_size = -32768;");
    install_change_hook(conn);

    auto db = std::make_shared<DatabaseHandle>(std::move(conn), path);

    {
        auto lock = TRY(db->lock());
        TRY_VOID(create_tables(lock.conn()));
    }
    std::int32_t version = 0;
    {
        auto lock = TRY(db->lock());
        version = TRY(get_user_version(lock.conn()));
    }
    if (version >= 1 && version < SCHEMA_VERSION) {
        log::info(log::kDatabase, "Creating pre-migration database backup (v{} → v{})", version, SCHEMA_VERSION);
        if (auto r = create_db_safety_backup(*db); !r)
            log::warn(log::kDatabase, "Pre-migration backup failed, continuing migration: {}", r.error().display());
    }
    TRY_VOID(run_schema_migrations_locked(*db));
    if (auto r = ensure_incremental_auto_vacuum(*db); !r)
        log::warn(log::kDatabase, "Failed to ensure incremental auto-vacuum: {}", r.error().display());
    TRY_VOID(ensure_model_pricing_seeded(*db));
    if (auto r = sync_model_pricing_file(*db); !r)
        log::warn(log::kDatabase, "Failed to sync local model pricing file: {}", r.error().display());
    return db;
}

} // namespace quvix::database
