#include "database/request_log_bulk.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "database/log.h"

namespace quvix::database {

// A thread with its own connection that copies the committed frames of the write-ahead log
// back into the database every so often. A passive copy never waits for the writer and never
// blocks it, and copies only what is committed (syncing the log first), so a crash at any
// point leaves what a crash without it leaves. The copy at the end then has little more than
// the last chunk and the rebuilt indexes left to do, and the database file's sync there finds
// most of its pages on disk already.
class RequestLogBulkImport::Checkpointer {
public:
    explicit Checkpointer(Connection conn) : m_conn(std::move(conn)) {
        m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~Checkpointer() { stop(); }
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // Waits for a copy in progress to end; no copy starts after.
    void stop() {
        if (!m_thread.joinable()) return;
        m_thread.request_stop();
        m_wake.notify_all();
        m_thread.join();
    }

private:
    void run(std::stop_token stop) {
        std::unique_lock lock(m_mutex);
        while (!stop.stop_requested()) {
            m_wake.wait_for(lock, stop, std::chrono::milliseconds(150), [] { return false; });
            if (stop.stop_requested()) break;
            (void)m_conn.exec("PRAGMA wal_checkpoint(PASSIVE)");
        }
    }
    Connection m_conn;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::jthread m_thread;
};

namespace {

thread_local RequestLogBulkScope* t_bulk_scope = nullptr;

std::atomic<std::uint64_t>& bulk_min_rows() {
    static std::atomic<std::uint64_t> rows{kBulkImportMinRows};
    return rows;
}

// The stored definition as a statement that does nothing when the index is back already
// (a second connection's open may have re-created it).
std::string bulk_create_if_missing(const std::string& sql) {
    const std::string plain = "CREATE INDEX ";
    if (sql.rfind(plain, 0) == 0 && sql.find("IF NOT EXISTS") == std::string::npos)
        return "CREATE INDEX IF NOT EXISTS " + sql.substr(plain.size());
    return sql;
}

SqlResult<std::string> bulk_pragma_text(Connection& conn, std::string_view pragma) {
    auto stmt = conn.prepare("PRAGMA " + std::string(pragma));
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return *row ? stmt->text_or_empty(0) : std::string();
}

// Keeps only characters a pragma value can hold, so that a restored value cannot carry
// anything else into the statement.
bool bulk_plain_value(const std::string& value) {
    if (value.empty()) return false;
    for (char c : value)
        if (!((c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

} // namespace

bool bulk_import_worthwhile(std::uint64_t expected_rows, std::uint64_t existing_rows, std::uint64_t min_rows) {
    return expected_rows >= min_rows && existing_rows <= expected_rows / 2;
}

void set_bulk_import_min_rows(std::uint64_t rows) { bulk_min_rows() = rows == 0 ? kBulkImportMinRows : rows; }

const std::vector<std::string>& bulk_droppable_request_log_indexes() {
    static const std::vector<std::string> names = {
        "idx_request_logs_provider", "idx_request_logs_created_at", "idx_request_logs_model",
        "idx_request_logs_session",  "idx_request_logs_status",     "idx_request_logs_app_created_at",
    };
    return names;
}

Result<RequestLogBulkImport> RequestLogBulkImport::begin(DatabaseHandle& db, std::uint64_t expected_rows) {
    RequestLogBulkImport bulk;
    if (expected_rows < bulk_min_rows().load()) return bulk;
    if (t_bulk_scope != nullptr && t_bulk_scope->m_pending) return bulk; // the indexes are dropped already
    auto lock = TRY(db.lock());
    Connection& conn = lock.conn();
    if (conn.in_transaction()) return bulk;
    // The highest row id bounds the row count from above and costs one step down the tree.
    std::uint64_t existing = 0;
    {
        auto stmt = conn.prepare("SELECT COALESCE(MAX(rowid), 0) FROM proxy_request_logs");
        if (!stmt) return std::unexpected(db_error("读取请求日志规模失败: ", stmt.error()));
        auto row = stmt->step();
        if (!row) return std::unexpected(db_error("读取请求日志规模失败: ", row.error()));
        const std::int64_t top = *row ? stmt->integer_or_zero(0) : 0;
        existing = top > 0 ? static_cast<std::uint64_t>(top) : 0;
    }
    if (!bulk_import_worthwhile(expected_rows, existing, bulk_min_rows().load())) return bulk;

    auto synchronous = bulk_pragma_text(conn, "synchronous");
    auto autocheckpoint = bulk_pragma_text(conn, "wal_autocheckpoint");
    if (!synchronous || !autocheckpoint || !bulk_plain_value(*synchronous) || !bulk_plain_value(*autocheckpoint))
        return bulk;

    std::vector<std::pair<std::string, std::string>> dropped;
    const auto drop_all = [&]() -> SqlResult<void> {
        auto find = conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1 AND "
                                 "tbl_name = 'proxy_request_logs' AND sql IS NOT NULL");
        if (!find) return std::unexpected(find.error());
        for (const std::string& name : bulk_droppable_request_log_indexes()) {
            find->reset();
            if (auto b = find->bind(1, name); !b) return b;
            auto row = find->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) continue;
            std::string sql = find->text_or_empty(0);
            find->reset();
            if (auto d = conn.exec("DROP INDEX \"" + name + "\""); !d) return d;
            dropped.emplace_back(name, std::move(sql));
        }
        return {};
    };
    if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) {
        log::warn(log::kDatabase, "Bulk import falls back to row-by-row index upkeep: {}", begun.error().message);
        return bulk;
    }
    auto done = drop_all();
    if (done) done = conn.exec("COMMIT");
    if (!done) {
        (void)conn.exec("ROLLBACK");
        log::warn(log::kDatabase, "Bulk import falls back to row-by-row index upkeep: {}", done.error().message);
        return bulk;
    }
    // Each chunk's commit needs no sync to disk of its own: the copy back at the end makes all
    // of them durable at once.
    (void)conn.exec("PRAGMA synchronous = NORMAL");
    (void)conn.exec("PRAGMA wal_autocheckpoint = 0");
    if (!db.path().empty())
        if (auto side = Connection::open(db.path()); side)
            bulk.m_checkpointer = std::make_shared<Checkpointer>(std::move(*side));
    bulk.m_db = &db;
    bulk.m_dropped = std::move(dropped);
    bulk.m_synchronous = std::move(*synchronous);
    bulk.m_autocheckpoint = std::move(*autocheckpoint);
    log::info(log::kDatabase, "Bulk import of about {} rows: {} request-log indexes rebuilt at the end", expected_rows,
              bulk.m_dropped.size());
    return bulk;
}

RequestLogBulkImport::RequestLogBulkImport(RequestLogBulkImport&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_checkpointer(std::move(other.m_checkpointer)),
      m_dropped(std::move(other.m_dropped)),
      m_synchronous(std::move(other.m_synchronous)), m_autocheckpoint(std::move(other.m_autocheckpoint)) {}

RequestLogBulkImport::~RequestLogBulkImport() {
    if (auto r = finish(); !r)
        log::warn(log::kDatabase, "Request-log indexes not rebuilt (the next start re-creates them): {}",
                  r.error().display());
}

Result<void> RequestLogBulkImport::finish() {
    if (m_db == nullptr) return {};
    if (t_bulk_scope != nullptr && t_bulk_scope->m_open && !t_bulk_scope->m_pending) {
        t_bulk_scope->m_pending.emplace(std::move(*this));
        return {};
    }
    return rebuild();
}

Result<void> RequestLogBulkImport::rebuild() {
    DatabaseHandle* db = std::exchange(m_db, nullptr);
    if (db == nullptr) return {};
    if (m_checkpointer) m_checkpointer->stop();
    m_checkpointer.reset();
    auto lock = TRY(db->lock());
    Connection& conn = lock.conn();
    Result<void> outcome;
    if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) {
        outcome = std::unexpected(db_error("重建请求日志索引失败: ", begun.error()));
    } else {
        SqlResult<void> built;
        for (const auto& [name, sql] : m_dropped) {
            built = conn.exec(bulk_create_if_missing(sql));
            if (!built) break;
        }
        if (built) built = conn.exec("COMMIT");
        if (!built) {
            (void)conn.exec("ROLLBACK");
            outcome = std::unexpected(db_error("重建请求日志索引失败: ", built.error()));
        }
    }
    // The log grew by the whole import; copy it back now rather than at some later commit. The
    // copy syncs the log and the database file, which makes every commit of the import
    // durable at once; the setting is restored only then.
    (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    (void)conn.exec("PRAGMA synchronous = " + m_synchronous);
    (void)conn.exec("PRAGMA wal_autocheckpoint = " + m_autocheckpoint);
    m_dropped.clear();
    return outcome;
}

RequestLogBulkScope::RequestLogBulkScope() : m_outer(t_bulk_scope) { t_bulk_scope = this; }

RequestLogBulkScope::~RequestLogBulkScope() {
    if (auto r = finish(); !r)
        log::warn(log::kDatabase, "Request-log indexes not rebuilt (the next start re-creates them): {}",
                  r.error().display());
}

Result<void> RequestLogBulkScope::finish() {
    if (!m_open) return {};
    m_open = false;
    t_bulk_scope = m_outer;
    if (!m_pending) return {};
    auto done = m_pending->rebuild();
    m_pending.reset();
    return done;
}

} // namespace quvix::database
