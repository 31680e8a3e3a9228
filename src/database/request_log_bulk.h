#pragma once
// A large first import into a request log that holds few rows. Keeping six secondary indexes
// up to date row by row costs more than the rows themselves: every chunk dirties pages all
// over each index, and every commit writes them again. For such an import the indexes no
// importer reads are dropped, the rows written, and the indexes built once at the end from
// their own stored definitions; commits meanwhile skip the sync to disk, a thread of its own
// copies the write-ahead log back as it grows, and the rest is copied back at the end.
//
// Safe at every step: the drop is one committed transaction, each index rebuilt another, and the
// database open re-creates each of these indexes when it is missing, so a crash in between
// leaves a database that the next start repairs. The rows and cursors of each chunk still
// commit together, so a commit lost to a power cut only means those rows are read again.
//
// From the drop until an index is back, every reader that goes through it waits for it
// (DatabaseHandle::lock_indexed); behind a sync run the indexes are built after the run has
// answered, on a connection and a thread of their own.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "database/database.h"
#include "database/usage_rollup.h"

namespace quvix::database {

// Fewer expected rows than this never switch to the bulk form.
inline constexpr std::uint64_t kBulkImportMinRows = 50'000;

// Rows a session log of this many unread bytes is reckoned to hold (no real log has fewer
// bytes per usage row), for the bulk decision only.
inline constexpr std::uint64_t kBulkImportBytesPerRow = 4'096;

// True when an import expecting `expected_rows` into a table holding `existing_rows` is worth
// the index rebuild: enough rows, and at least twice as many new ones as old.
bool bulk_import_worthwhile(std::uint64_t expected_rows, std::uint64_t existing_rows, std::uint64_t min_rows);

// For tests: the smallest expected row count that switches to the bulk form; 0 restores
// kBulkImportMinRows.
void set_bulk_import_min_rows(std::uint64_t rows);

// The indexes of proxy_request_logs that the importers never read (the request id and the
// de-duplication lookup stay); the database open creates each of them when missing.
const std::vector<std::string>& bulk_droppable_request_log_indexes();

// The index behind the de-duplication lookups, which an import that asks for it drops too.
inline constexpr std::string_view kRequestLogDedupIndex = "idx_request_logs_dedup_lookup_expr";
// The index of the rows' times, through which the roll-ups are filled.
inline constexpr std::string_view kRequestLogTimeIndex = "idx_request_logs_created_at";

// While a bulk import has the de-duplication index dropped as well, the two lookups the
// importers make through it are answered here: whether the proxy logged any row (it had
// none when the index was dropped, and the index comes back the moment one is seen), and the
// Codex look-alike check over the Codex session rows (loaded when the index was dropped,
// added to as rows are written, and taken back with a rolled-back transaction).
class RequestLogDedupMemory {
  public:
    // False once the index is back: ask the database.
    bool active() const { return m_active; }

    // True while no proxy row exists. Reads the rows added since the last call (each row is
    // read once over the whole import); on finding a proxy row it builds the index again at
    // once and turns itself off. `conn` is the connection the import writes through.
    Result<bool> no_proxy_rows(Connection& conn);

    // Whether a Codex session row other than `request_id` has this model (ASCII letters
    // compared without case, as LOWER does), these counts and a time within `window` seconds.
    bool codex_similar(std::string_view request_id, std::string_view model, std::int64_t input, std::int64_t output,
                       std::int64_t cache_read, std::int64_t created_at, std::int64_t window) const;
    void add_codex_row(std::string_view request_id, std::string_view model, std::int64_t input, std::int64_t output,
                       std::int64_t cache_read, std::int64_t created_at);
    // codex_similar's answer for a row, which is then added as add_codex_row adds it: one
    // look-up of its counts for both.
    bool codex_similar_then_add(std::string_view request_id, std::string_view model, std::int64_t input,
                                std::int64_t output, std::int64_t cache_read, std::int64_t created_at,
                                std::int64_t window);
    // Room for about `rows` Codex rows, made at once rather than grown as they arrive.
    void reserve_codex_rows(std::size_t rows);
    // The additions since the last commit() are taken back by rollback().
    void commit() { m_committed_rows = m_codex_rows.size(); }
    void rollback();
    // Said by an importer as its transaction ends (committed or rolled back), the connection
    // still held: should nothing change the database before the next no_proxy_rows(), the
    // rows that call finds are this import's own, and it need not read them.
    void own_work_settled(Connection& conn);

  private:
    friend class RequestLogBulkImport;
    friend class RequestLogDedupStandIn;
    struct Key {
        std::int64_t input, output, cache_read;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };
    static constexpr std::uint32_t kNoRow = 0xFFFFFFFFU;
    // A row's texts are not its own: its request id lies in m_codex_ids, its model (ASCII-
    // lower-cased) is one of m_codex_models. No allocation per row, and rows half the size.
    struct CodexRow {
        Key key;
        std::int64_t created_at;
        std::size_t id_at;
        std::uint32_t id_size;
        std::uint32_t model;
        std::uint32_t before; // the row added before this one with the same counts, or kNoRow
    };
    // A slot of the table: the last row of its counts, and part of their hash, which a probe
    // compares before it reads the row.
    struct CodexSlot {
        std::uint32_t row = kNoRow;
        std::uint32_t tag = 0;
    };
    struct ChangeMark {
        std::int64_t changes = 0, data_version = 0;
        bool operator==(const ChangeMark&) const = default;
    };
    static std::optional<ChangeMark> change_mark(Connection& conn);
    bool m_active = true;
    std::int64_t m_checked_rowid = 0;
    // Whether no_proxy_rows() ran within the transaction now open, and the connection's
    // changes as the last transaction that ran it ended.
    bool m_checked_in_transaction = false;
    std::optional<ChangeMark> m_settled;
    std::string m_index_sql;
    // The rows in the order added, and an open-addressed table (a power of two in size) of
    // the last row added for each counts: one probe of a flat array per look-up, and no
    // allocation per row beyond its texts.
    std::vector<CodexRow> m_codex_rows;
    std::vector<CodexSlot> m_codex_slots;
    std::size_t m_codex_keys = 0;
    std::size_t m_committed_rows = 0;
    std::string m_codex_ids; // the rows' request ids, one after another
    std::vector<std::string> m_codex_models;
    std::unordered_map<std::string, std::uint32_t> m_codex_model_numbers;
    std::uint32_t m_codex_last_model = kNoRow; // most rows in a row share a model
    static std::uint64_t codex_hash(const Key& key);
    // Where the last row of `key` is, or the free slot it would take.
    std::size_t codex_slot(const Key& key, std::uint64_t hash) const;
    void codex_reserve(std::size_t rows);
    void codex_index(std::uint32_t row);
    // The number of the model, taken into m_codex_models when `add`; kNoRow for a model no row has.
    std::uint32_t codex_model_number(std::string_view model, bool add);
    std::string_view codex_id(const CodexRow& row) const { return {m_codex_ids.data() + row.id_at, row.id_size}; }
    // Adds a row; with `window`, first says whether one like it was there.
    bool codex_add(std::string_view request_id, std::string_view model, const Key& key, std::int64_t created_at,
                   std::optional<std::int64_t> window);
    bool codex_any_similar(std::uint32_t last, std::string_view request_id, std::uint32_t model,
                           std::int64_t created_at, std::int64_t window) const;
    // Kept past its import (RequestLogDedupStandIn): the connection's row changes when the
    // last run that used it ended.
    std::optional<std::int64_t> m_sealed_changes;
    // The rows above the last one read are the import's own: nothing to read there.
    void pass_over_own_rows(Connection& conn);
};

// The memory of the bulk import open on this thread, or null when none answers the lookups.
RequestLogDedupMemory* request_log_dedup_memory();

// The de-duplication index is built behind a first import's answer, and takes a while. The
// next sync run (a second later, for a client that went on writing) must not wait for it: the
// import's memory is kept with the handle until the index is back, and answers that run's
// look-ups as it answered the import's. It answers only while it is sure to be right: nothing
// has changed a row of the connection between the two runs (total_changes), and within a run
// its proxy-row check reads what others wrote, as during the import.
class RequestLogDedupStandIn {
  public:
    // Binds the memory kept on `db` to this thread while the de-duplication index is pending
    // and nothing changed since the run that kept it ended; otherwise binds nothing.
    explicit RequestLogDedupStandIn(DatabaseHandle& db);
    ~RequestLogDedupStandIn(); // unbinds
    RequestLogDedupStandIn(const RequestLogDedupStandIn&) = delete;
    RequestLogDedupStandIn& operator=(const RequestLogDedupStandIn&) = delete;
    // Whether this run's look-ups need no de-duplication index.
    bool bound() const { return m_memory != nullptr; }
    // As the run ends, the connection held: the memory kept on the handle (this run's own
    // import's, or the one bound) answers the next run if nothing changes until then; a
    // memory that turned itself off goes.
    static void seal(DatabaseHandle::Lock& lock);

  private:
    std::shared_ptr<RequestLogDedupMemory> m_memory;
    RequestLogDedupMemory* m_outer = nullptr;
};

class RequestLogBulkImport {
  public:
    // Inactive (and touching nothing) unless the import is worth it; an active one has
    // dropped the indexes and relaxed the syncs. With `dedup_in_memory`, and while the proxy
    // has logged no row, the de-duplication index is dropped as well and its lookups are
    // answered by request_log_dedup_memory() until the rebuild: only for importers that ask
    // there (the Claude and Codex ones).
    static Result<RequestLogBulkImport> begin(DatabaseHandle& db, std::uint64_t expected_rows,
                                              bool dedup_in_memory = false);

    RequestLogBulkImport(RequestLogBulkImport&& other) noexcept;
    RequestLogBulkImport& operator=(RequestLogBulkImport&&) = delete;
    RequestLogBulkImport(const RequestLogBulkImport&) = delete;
    RequestLogBulkImport& operator=(const RequestLogBulkImport&) = delete;
    // Finishes when finish() was not called; a failure is logged (the next open repairs it).
    ~RequestLogBulkImport();

    bool active() const { return m_db != nullptr; }
    // Rebuilds the indexes, one transaction each, restores the sync settings and copies the
    // write-ahead log back. Does nothing when inactive or already finished. Inside a
    // RequestLogBulkScope the rebuild is handed to the scope instead.
    Result<void> finish();

    // The import's own thread and connection that copy the write-ahead log back.
    class Checkpointer;

  private:
    friend class RequestLogBulkScope;
    RequestLogBulkImport() = default;
    DatabaseHandle* m_db = nullptr;
    // Copies the committed part of the write-ahead log back into the database from a
    // connection of its own while the rows are written; stopped before the rebuild.
    std::shared_ptr<Checkpointer> m_checkpointer;
    std::unique_ptr<RequestLogDedupMemory> m_memory;
    std::vector<std::pair<std::string, std::string>> m_dropped; // name, CREATE statement
    std::string m_synchronous;
    std::string m_autocheckpoint;
    // With `behind`, the write-ahead log is copied back on the checkpoint thread after the
    // call returns.
    Result<void> rebuild(bool behind);
    // Hands the indexes to a build on `side` that runs after the sync run answers; the shared
    // connection gets its settings back at once.
    Result<void> rebuild_behind(DatabaseHandle& db, Connection side);
    // Builds the indexes on the shared connection now, one transaction each, and copies the log
    // back (behind the run, with `behind`).
    Result<void> rebuild_now(DatabaseHandle& db, bool behind);
    // While the proxy has logged no row: the Codex session rows read into memory through the
    // de-duplication index, which is then dropped (and added to `dropped`); null otherwise.
    static SqlResult<std::unique_ptr<RequestLogDedupMemory>>
    dedup_index_into_memory(Connection& conn, std::uint64_t expected_rows,
                            std::vector<std::pair<std::string, std::string>>& dropped);
};

// Several importers in a row that read the request log only through the kept indexes: while
// a scope is alive on this thread, the first bulk import's rebuild waits for the end of the
// scope, so the next importers write with the indexes still dropped, and they are built once.
// No bulk import begins while one waits in the scope.
class RequestLogBulkScope {
  public:
    // With `copy_back_behind`, the rebuild at the end of the scope leaves the index build and
    // the copy of the write-ahead log into the database file to a thread of the handle's and
    // returns at once (a sync run answers before either ends; the indexes' readers wait).
    explicit RequestLogBulkScope(bool copy_back_behind = false);
    RequestLogBulkScope(const RequestLogBulkScope&) = delete;
    RequestLogBulkScope& operator=(const RequestLogBulkScope&) = delete;
    ~RequestLogBulkScope(); // finishes, logging a failure
    // Rebuilds what waits and closes the scope; the later calls do nothing.
    Result<void> finish();

  private:
    friend class RequestLogBulkImport;
    RequestLogBulkScope* m_outer = nullptr;
    std::optional<RequestLogBulkImport> m_pending;
    bool m_open = true;
    bool m_copy_back_behind = false;
};

// A sync run's commits go into the write-ahead log without waiting for the disk, and the log
// is copied back into the file once the run has answered, not by whichever commit of the run
// finds it long: the copy waits for the disk instead, behind the answer. While alive on this
// thread, a rebuild behind the run also leaves the connection's relaxed settings for
// restore() to set back. Each commit is still whole: a crash of the program loses none, a
// power cut before the copy at most the latest, rows and cursors together, which the next
// run reads again. The connection's other writers during the run commit the same way.
class RequestLogRelaxedRun {
  public:
    explicit RequestLogRelaxedRun(DatabaseHandle& db);
    ~RequestLogRelaxedRun(); // a restore() not called is made here
    RequestLogRelaxedRun(const RequestLogRelaxedRun&) = delete;
    RequestLogRelaxedRun& operator=(const RequestLogRelaxedRun&) = delete;
    // Sets back what the run and a rebuild left relaxed, and has the log copied back behind
    // the answer; the later calls do nothing. The first form takes the connection unindexed.
    void restore();
    void restore(Connection& conn);
    // The sums of the import's rows, read while the time index its rebuild left behind the run
    // is built (usage_rollup_read_ahead); null when none are.
    std::shared_ptr<UsageRollupReadAhead> take_rollup_read_ahead() { return std::move(m_rollup_read_ahead); }

  private:
    friend class RequestLogBulkImport;
    DatabaseHandle* m_db;
    std::shared_ptr<UsageRollupReadAhead> m_rollup_read_ahead;
    RequestLogRelaxedRun* m_outer;
    bool m_restored = false;
    std::int64_t m_changes_at_start = 0;
    std::optional<std::string> m_autocheckpoint;                   // the run's own, set to 0 at its start
    std::optional<std::string> m_synchronous;                      // the run's own, set to NORMAL at its start
    std::optional<std::pair<std::string, std::string>> m_settings; // a rebuild's: synchronous, wal_autocheckpoint
};

namespace detail {
// Where a test may cut a bulk import off: once the indexes are dropped, after each index is
// built again, and once all of them are (before the write-ahead log is copied back); and,
// behind a sync run, inside each index's statement, where it may give way.
enum class BulkImportPoint : std::uint8_t { IndexesDropped, IndexRebuilt, AllRebuilt, IndexBuilding };
// Called at each point when a test has set it (request_log_bulk_testing.h): on the importing
// thread, or on the thread that builds the indexes behind a sync run; empty in the program.
std::function<void(BulkImportPoint)>& bulk_point_hook();

// The index builds still running behind sync runs that have answered.
struct BulkBuildsBehind {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
};
BulkBuildsBehind& bulk_builds_behind();
} // namespace detail

} // namespace quvix::database
