#pragma once
// The main database `quvix.db` and the one handle every subsystem reaches it through.
//
// Invariants:
//  1. One connection serves the whole process; `DatabaseHandle`'s mutex is the only lock
//     around it. An operation takes the mutex for itself and releases it before it
//     returns; connection-level functions run inside the lock their caller holds.
//  2. The mutex is not reentrant. A holder that leaves by an exception marks it poisoned
//     and every later lock fails with "Mutex lock failed: ...".
//  3. Multi-statement changes run inside one savepoint or transaction within one locked
//     operation and are rolled back before their error is returned, so no half-applied
//     change is ever visible to the next holder.
//  4. Lock order: the backup-file lock is always taken before this mutex, never after.
//  5. The change hook runs with the mutex held and only hands table names to the sync
//     notifiers without waiting; it never touches the database.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"
#include "database/sqlite.h"

namespace quvix::database {

inline constexpr std::int32_t SCHEMA_VERSION = 25;
inline constexpr const char* kDatabaseFileName = "quvix.db";

// "数据库错误" with SQLite's text alone.
AppError db_error(const SqlError& e);
// "数据库错误" with the action's own wording: `prefix` followed by SQLite's text.
AppError db_error(std::string_view prefix, const SqlError& e);

// The text in the first column of the row `sql` finds for its one parameter `key`; none when
// no row does. A NULL or non-text value is a failure, like any other bad row.
Result<std::optional<std::string>> query_optional_text(Connection& conn, std::string_view sql, std::string_view key);

// Runs SQL statements, turning a failure into db_error (with the action's wording).
Result<void> exec(Connection& conn, std::string_view sql);
Result<void> exec_with(Connection& conn, std::string_view sql, std::string_view prefix);

// A transaction on one connection, rolled back unless committed: an early return or an error
// between begin and commit leaves nothing half-written. Every store takes this one guard.
class Transaction {
  public:
    enum class Start : std::uint8_t { Deferred, Immediate };
    explicit Transaction(Connection& conn, Start start = Start::Deferred) : m_conn(conn), m_start(start) {}
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // A failure is db_error, after `prefix` where the action has its own wording.
    Result<void> begin(std::string_view prefix = {});
    Result<void> commit(std::string_view prefix = {});
    // The same for callers whose results carry SQLite's own error.
    SqlResult<void> begin_sql();
    SqlResult<void> commit_sql();
    // Ends it now without its changes, as leaving the scope would.
    void rollback();
    bool open() const { return m_open; }

  private:
    Connection& m_conn;
    Start m_start;
    bool m_open = false;
};

// A savepoint: nested inside the caller's transaction (or one of its own when there is none),
// undone unless released. `name` is one of the program's own identifiers, never outside text.
// Ends a transaction that is still open on `conn` without its changes: one that SQL text run
// on it began and left (an imported dump), or a read that is over.
void roll_back_if_open(Connection& conn);

class Savepoint {
  public:
    Savepoint(Connection& conn, std::string_view name) : m_conn(conn), m_name(name) {}
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    SqlResult<void> begin();
    SqlResult<void> release();
    // Undoes everything since begin() and ends the savepoint, as leaving the scope would.
    void rollback();

  private:
    Connection& m_conn;
    std::string m_name;
    bool m_open = false;
};

class DatabaseHandle {
  public:
    class Lock {
      public:
        Lock(Lock&& other) noexcept;
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock();

        Connection& conn() { return m_handle->m_conn; }
        Connection* operator->() { return &m_handle->m_conn; }

        // The request-log indexes that a bulk import has dropped and builds again: until each
        // is back, lock_indexed() waits on every thread but `builder`'s.
        void set_pending_request_log_indexes(std::vector<std::string> names, std::thread::id builder);
        // The thread that builds the pending indexes from now on.
        void hand_pending_request_log_indexes_to(std::thread::id builder);
        // One pending index is back (or given up: the next open creates it); its readers go on.
        void request_log_index_ready(std::string_view name);
        // Whether `name` is among the pending indexes.
        bool request_log_index_pending(std::string_view name) const;
        // What stands in for a pending index's look-ups between two sync runs (the request
        // log's own object; empty when none): kept with the handle, used under the mutex.
        std::shared_ptr<void>& request_log_stand_in() { return m_handle->m_request_log_stand_in; }

      private:
        friend class DatabaseHandle;
        Lock(DatabaseHandle& handle, std::unique_lock<std::mutex> lock);
        DatabaseHandle* m_handle;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions_at_entry;
    };

    DatabaseHandle(Connection conn, std::filesystem::path path);
    DatabaseHandle(const DatabaseHandle&) = delete;
    DatabaseHandle& operator=(const DatabaseHandle&) = delete;
    // Waits for the work left behind (run_behind) before the connection closes.
    ~DatabaseHandle();

    // Takes the connection mutex; fails with "Mutex lock failed: {}" once poisoned.
    Result<Lock> lock();
    // Takes it only when it is free at once (and not poisoned).
    std::optional<Lock> try_lock();

    // The handle's second connection, which only reads (what was committed), under a mutex of
    // its own: for a reader that must not wait behind a long holder of the connection mutex,
    // such as the index build behind a sync run, which holds it an index at a time. Opened on
    // first use; none for a database without a file or when it cannot be opened.
    class ReadLock {
      public:
        Connection& conn() { return *m_conn; }

      private:
        friend class DatabaseHandle;
        ReadLock(std::unique_lock<std::mutex> lock, Connection& conn) : m_lock(std::move(lock)), m_conn(&conn) {}
        std::unique_lock<std::mutex> m_lock;
        Connection* m_conn;
    };
    std::optional<ReadLock> lock_reader();

    // The same for a reader that goes through the request-log indexes (request-log pages, the
    // statistics that read the raw rows, exports, backups, maintenance, the importers'
    // look-ups): while a bulk import has them dropped, it waits until they are built again,
    // all of them, or only `index` when named. The mutex is free while it waits.
    Result<Lock> lock_indexed(std::string_view index = {});
    // Waits as lock_indexed() does, without keeping the mutex.
    void wait_for_request_log_indexes(std::string_view index = {});
    // While alive, this thread's lock() of `db` is a lock_indexed(`index`): a reader of an
    // index waits for it only once it takes the connection, so that one that finds nothing
    // to read (an importer without any logs) never waits for an index build at all.
    class IndexNeed {
      public:
        IndexNeed(DatabaseHandle& db, std::string_view index);
        ~IndexNeed();
        IndexNeed(const IndexNeed&) = delete;
        IndexNeed& operator=(const IndexNeed&) = delete;

      private:
        friend class DatabaseHandle;
        DatabaseHandle* m_db;
        std::string m_index;
        const IndexNeed* m_outer;
    };
    // How many readers wait in lock_indexed() now (for tests).
    std::size_t request_log_index_waiters();
    // How many callers of lock() wait for the mutex now (for tests).
    int plain_lock_waiters() const { return m_plain_lockers.load(); }
    // How many index-build holds are alive or wait to begin (for tests).
    int index_build_holds_wanted() const { return m_holds_wanted.load(); }
    // Takes the mutex once every waiting reader whose indexes are back has had its turn: the
    // index build takes it this way, so that a reader is not kept waiting for the next index.
    // While a hold is alive (IndexBuildHold) it also waits until some reader waits for a
    // pending index.
    Result<Lock> lock_after_index_readers();
    // Keeps the index build behind a sync run from taking the connection until the run has
    // done what needs no request-log index (the cursors of importers without logs, their
    // first marks), or until a reader waits for a pending index: that reader starts it.
    // An index being built when a hold begins gives the connection up (its transaction rolled
    // back, built again once the hold ends), so that a sync run never waits for a build behind
    // an earlier one, unless a reader waits for a pending index or that index gave way often
    // enough already (index_build_should_yield).
    class IndexBuildHold {
      public:
        explicit IndexBuildHold(DatabaseHandle& db);
        ~IndexBuildHold();
        IndexBuildHold(const IndexBuildHold&) = delete;
        IndexBuildHold& operator=(const IndexBuildHold&) = delete;

      private:
        DatabaseHandle* m_db;
    };
    // For the index build, holding the mutex: whether a hold waits for the connection and no
    // reader waits for a pending index, so that the index being built should give way.
    bool index_build_should_yield() const;
    // The plain lock, whatever index this thread needs (IndexNeed): for what reads or writes no
    // request-log row through an index, such as the sync cursors.
    Result<Lock> lock_unindexed();

    // Runs `work` on the handle's own thread, once the work handed over before has ended.
    void run_behind(std::function<void()> work);
    // Copies the write-ahead log back into the file on a thread of the handle's own, over a
    // connection of its own, so that a caller whose commit grew the log by tens of megabytes
    // answers before the copy. The copy is passive: it never holds a writer off, and a writer
    // never waits for it. A request made while a copy runs gives one more copy after it.
    // Never waits itself, so it may be called with the connection mutex held.
    void copy_log_back_behind();
    // For tests: waits until no copy is asked for or running.
    void wait_for_log_copies();
    // Marks every pending index ready without the connection (a build that cannot lock it).
    void give_up_pending_request_log_indexes();

    // The file behind the connection (empty for an in-memory database).
    const std::filesystem::path& path() const { return m_path; }

    // For tests: what a holder that failed abnormally leaves behind.
    void mark_poisoned() { m_poisoned.store(true); }

  private:
    // Under m_mutex.
    bool request_log_indexes_wanted(std::string_view index) const;
    bool request_log_indexes_back(std::string_view index) const;
    void wait_for_indexes_locked(std::unique_lock<std::mutex>& guard, std::string_view index);
    // Takes m_mutex counted among the callers the index build lets in before its next index.
    std::unique_lock<std::mutex> acquire_before_build();

    std::mutex m_mutex;
    std::atomic<bool> m_poisoned{false};
    // While the copier cuts the log, a writer on the shared connection waits for the cut
    // (through the connection's busy handler) instead of failing as busy; before the connection.
    std::mutex m_cut_mutex;
    std::condition_variable m_cut_done;
    bool m_cutting = false; // under m_cut_mutex
    static int wait_for_log_cut(void* handle, int attempts);
    Connection m_conn;
    std::filesystem::path m_path;
    // Under m_mutex: the dropped indexes not yet back, the thread building them, the waiters.
    std::vector<std::string> m_pending_indexes;
    std::thread::id m_index_builder;
    std::vector<std::string> m_index_waits; // what each waiting reader waits for ("" for all)
    std::condition_variable m_index_ready;
    // Callers of lock() and lock_indexed() blocked on m_mutex, and (under m_mutex) whether the index build waits
    // for them to have had their turn.
    std::atomic<int> m_plain_lockers{0};
    bool m_build_yielding = false;
    int m_build_holds = 0; // under m_mutex
    // Holds begun or waiting to begin, read by the build without the mutex.
    std::atomic<int> m_holds_wanted{0};
    std::shared_ptr<void> m_request_log_stand_in; // under m_mutex
    std::mutex m_reader_mutex;
    std::optional<Connection> m_reader; // under m_reader_mutex
    bool m_reader_failed = false;
    std::mutex m_copy_mutex;
    std::condition_variable_any m_copy_requested;
    bool m_copy_wanted = false; // under m_copy_mutex, as is the next
    bool m_copy_idle = true;
    std::jthread m_copier; // started on the first request; stopped before the connection closes
    void copy_log_back_loop(std::stop_token stop);
    // After a copy that took every frame: a log grown past its limit is cut now, over the
    // copier's connection, not by the next writer.
    void shrink_copied_log(Connection& own);
    std::mutex m_behind_mutex;
    // Last: joined before anything it uses goes.
    std::jthread m_behind;
};

// Shared by the application state, commands and background workers for the life of the
// process; the connection closes when the last holder lets go.
using SharedDatabase = std::shared_ptr<DatabaseHandle>;

// ---- connection-level helpers (the caller holds the connection) ----------------------

Result<std::int32_t> get_user_version(Connection& conn);
Result<void> set_user_version(Connection& conn, std::int32_t version);
Result<std::int64_t> read_auto_vacuum_mode(Connection& conn);
Result<bool> has_user_tables(Connection& conn);
// Runs the version ladder inside the savepoint `schema_migration`.
Result<void> run_schema_migrations(Connection& conn);
// True when the file was rebuilt with VACUUM.
Result<bool> apply_incremental_auto_vacuum(Connection& conn);
// Installs the hook that reports row changes to the automatic-sync notifiers.
void install_change_hook(Connection& conn);
// The rows of the request log inserted, changed or deleted through `conn` since the hook was
// installed (a DELETE of every row without triggers on the table excepted: SQLite empties the
// table without reporting its rows); none for a connection without the hook.
std::optional<std::int64_t> request_log_row_changes(Connection& conn);

// ---- handle-level operations ----------------------------------------------------------

// Opens (creating when needed) `quvix.db` in `data_dir`, creates the tables, climbs the
// version ladder and seeds the built-in prices.
Result<SharedDatabase> open_main_database(const std::filesystem::path& data_dir);
// The stored `user_version` of the file when it is above SCHEMA_VERSION; nothing when
// the file does not exist or is not newer than this build.
Result<std::optional<std::int32_t>> precheck_database_version(const std::filesystem::path& db_path);

Result<void> run_schema_migrations_locked(DatabaseHandle& db);
Result<bool> ensure_incremental_auto_vacuum(DatabaseHandle& db);
Result<void> ensure_model_pricing_seeded(DatabaseHandle& db);

// The message of a database written by a newer build.
std::string version_too_new_message(std::int32_t found);

} // namespace quvix::database
