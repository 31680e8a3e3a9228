#include "database/request_log_bulk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <sqlite3.h>

#include "core/log/phase_log.h"
#include "core/text/ascii.h"
#include "database/log.h"
#include "database/usage_rollup.h"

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

detail::BulkBuildsBehind& detail::bulk_builds_behind() {
    static BulkBuildsBehind builds;
    return builds;
}

std::function<void(detail::BulkImportPoint)>& detail::bulk_point_hook() {
    static std::function<void(BulkImportPoint)> hook;
    return hook;
}

namespace {

thread_local RequestLogBulkScope* t_bulk_scope = nullptr;
thread_local RequestLogRelaxedRun* t_relaxed_run = nullptr;
thread_local RequestLogDedupMemory* t_dedup_memory = nullptr;

// About the length of a Codex session row's request id ("codex_session:thread-v1:", a UUID, a
// colon and the event's number or record key).
constexpr std::size_t kBulkCodexIdBytes = 72;

SqlResult<std::int64_t> bulk_top_rowid(Connection& conn) {
    auto stmt = conn.prepare("SELECT COALESCE(MAX(rowid), 0) FROM proxy_request_logs");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return *row ? stmt->integer_or_zero(0) : 0;
}

// Whether a proxy row (the only kind the de-duplication lookups look for besides Codex
// session rows) has a row id above `after`.
SqlResult<bool> bulk_proxy_row_after(Connection& conn, std::int64_t after) {
    auto stmt = conn.prepare("SELECT EXISTS (SELECT 1 FROM proxy_request_logs l WHERE l.rowid > ?1 AND "
                             "COALESCE(l.data_source, 'proxy') = 'proxy')");
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind(1, after); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return *row && stmt->integer_or_zero(0) != 0;
}

using detail::bulk_builds_behind;
using detail::BulkBuildsBehind;
using detail::BulkImportPoint;

void bulk_reached(BulkImportPoint point) {
    if (const auto& hook = detail::bulk_point_hook()) hook(point);
}

// The build's own progress check, every so many steps of its statement: it gives the
// connection way to a sync run that waits for it, within the index's budget.
constexpr int kBulkYieldCheckSteps = 4096;
constexpr int kBulkYieldsPerIndex = 3;
struct BulkBuildYield {
    DatabaseHandle* db;
    int budget = kBulkYieldsPerIndex;
    bool armed = false; // only the index's own statement gives way
    bool announced = false;
    bool yielded = false;
};

int bulk_build_yield_check(void* context) {
    auto* yield = static_cast<BulkBuildYield*>(context);
    if (!yield->armed) return 0;
    if (!std::exchange(yield->announced, true)) bulk_reached(BulkImportPoint::IndexBuilding);
    if (yield->budget <= 0 || !yield->db->index_build_should_yield()) return 0;
    yield->yielded = true;
    return 1;
}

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

std::size_t RequestLogDedupMemory::KeyHash::operator()(const Key& k) const noexcept {
    std::uint64_t h = static_cast<std::uint64_t>(k.input) * 0x9E3779B97F4A7C15ULL;
    h ^= static_cast<std::uint64_t>(k.output) + 0x632BE59BD9B4E019ULL + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(k.cache_read) + 0x94D049BB133111EBULL + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

Result<bool> RequestLogDedupMemory::no_proxy_rows(Connection& conn) {
    if (!m_active) return false;
    const auto failed = [](const SqlError& e) { return std::unexpected(db_error("查询重复代理用量日志失败: ", e)); };
    auto top = bulk_top_rowid(conn);
    if (!top) return failed(top.error());
    // Nothing changed since the import's own last transaction, which ran this check itself:
    // the rows above the last one read are that transaction's, none of them the proxy's. A
    // statement of anyone else on this connection counts among its changes, a commit of
    // another connection moves its data version.
    const bool only_own_rows = m_settled && m_settled == change_mark(conn);
    m_settled.reset();
    m_checked_in_transaction = true;
    if (*top > m_checked_rowid && !only_own_rows) {
        auto found = bulk_proxy_row_after(conn, m_checked_rowid);
        if (!found) return failed(found.error());
        if (*found) {
            // From now on the database answers, through the index again. Should this build
            // be rolled back with the caller's transaction, the answers stay right (only
            // slower) and the rebuild at the end builds it.
            m_active = false;
            if (auto built = conn.exec(bulk_create_if_missing(m_index_sql)); !built)
                log::warn(log::kDatabase, "De-duplication index not rebuilt early: {}", built.error().message);
            log::info(log::kDatabase,
                      "A proxy row arrived during a bulk import: de-duplication through the index again");
            return false;
        }
    }
    // A row id below the last one read means rows were removed at the top; a row added later
    // gets a higher one.
    m_checked_rowid = *top;
    return true;
}

std::uint64_t RequestLogDedupMemory::codex_hash(const Key& key) {
    // The hash's low bits mixed with its high ones: the table takes the low bits, the tag
    // the high ones.
    std::uint64_t h = KeyHash{}(key);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    return h;
}

std::size_t RequestLogDedupMemory::codex_slot(const Key& key, std::uint64_t hash) const {
    const std::size_t mask = m_codex_slots.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
        const CodexSlot& slot = m_codex_slots[at];
        if (slot.row == kNoRow || (slot.tag == tag && m_codex_rows[slot.row].key == key)) return at;
    }
}

void RequestLogDedupMemory::codex_reserve(std::size_t rows) {
    // At most half the slots taken.
    std::size_t size = 16;
    while (size < rows * 2) size *= 2;
    if (size <= m_codex_slots.size()) return;
    m_codex_slots.assign(size, CodexSlot{});
    m_codex_keys = 0;
    for (std::uint32_t row = 0; row < m_codex_rows.size(); ++row) codex_index(row);
}

void RequestLogDedupMemory::reserve_codex_rows(std::size_t rows) {
    m_codex_rows.reserve(rows);
    m_codex_ids.reserve(rows * kBulkCodexIdBytes);
    codex_reserve(rows);
}

void RequestLogDedupMemory::codex_index(std::uint32_t row) {
    const std::uint64_t hash = codex_hash(m_codex_rows[row].key);
    CodexSlot& slot = m_codex_slots[codex_slot(m_codex_rows[row].key, hash)];
    if (slot.row == kNoRow) ++m_codex_keys;
    m_codex_rows[row].before = slot.row;
    slot = {row, static_cast<std::uint32_t>(hash >> 32)};
}

std::uint32_t RequestLogDedupMemory::codex_model_number(std::string_view model, bool add) {
    if (m_codex_last_model != kNoRow && core::text::eq_ignore_ascii_case(m_codex_models[m_codex_last_model], model))
        return m_codex_last_model;
    std::string lowered = core::text::ascii_lower(model);
    if (auto found = m_codex_model_numbers.find(lowered); found != m_codex_model_numbers.end())
        return m_codex_last_model = found->second;
    if (!add) return kNoRow;
    const auto number = static_cast<std::uint32_t>(m_codex_models.size());
    m_codex_models.push_back(lowered);
    m_codex_model_numbers.emplace(std::move(lowered), number);
    return m_codex_last_model = number;
}

bool RequestLogDedupMemory::codex_any_similar(std::uint32_t last, std::string_view request_id, std::uint32_t model,
                                              std::int64_t created_at, std::int64_t window) const {
    for (std::uint32_t at = last; at != kNoRow; at = m_codex_rows[at].before) {
        const CodexRow& row = m_codex_rows[at];
        if (row.created_at >= created_at - window && row.created_at <= created_at + window && row.model == model &&
            codex_id(row) != request_id)
            return true;
    }
    return false;
}

bool RequestLogDedupMemory::codex_similar(std::string_view request_id, std::string_view model, std::int64_t input,
                                          std::int64_t output, std::int64_t cache_read, std::int64_t created_at,
                                          std::int64_t window) const {
    if (m_codex_slots.empty()) return false;
    const Key key{input, output, cache_read};
    const std::uint32_t last = m_codex_slots[codex_slot(key, codex_hash(key))].row;
    if (last == kNoRow) return false;
    // A model no row has matches none (the look-up leaves the memory as it is).
    const std::string lowered = core::text::ascii_lower(model);
    const auto found = m_codex_model_numbers.find(lowered);
    if (found == m_codex_model_numbers.end()) return false;
    return codex_any_similar(last, request_id, found->second, created_at, window);
}

bool RequestLogDedupMemory::codex_similar_then_add(std::string_view request_id, std::string_view model,
                                                   std::int64_t input, std::int64_t output, std::int64_t cache_read,
                                                   std::int64_t created_at, std::int64_t window) {
    return codex_add(request_id, model, Key{input, output, cache_read}, created_at, window);
}

bool RequestLogDedupMemory::codex_add(std::string_view request_id, std::string_view model, const Key& key,
                                      std::int64_t created_at, std::optional<std::int64_t> window) {
    if ((m_codex_keys + 1) * 2 > m_codex_slots.size()) codex_reserve((m_codex_keys + 1) * 2);
    const std::uint64_t hash = codex_hash(key);
    CodexSlot& slot = m_codex_slots[codex_slot(key, hash)];
    const std::uint32_t number = codex_model_number(model, true);
    const bool similar =
        window && slot.row != kNoRow && codex_any_similar(slot.row, request_id, number, created_at, *window);
    if (slot.row == kNoRow) ++m_codex_keys;
    const auto row = static_cast<std::uint32_t>(m_codex_rows.size());
    m_codex_rows.push_back(
        CodexRow{key, created_at, m_codex_ids.size(), static_cast<std::uint32_t>(request_id.size()), number, slot.row});
    m_codex_ids.append(request_id);
    slot = {row, static_cast<std::uint32_t>(hash >> 32)};
    return similar;
}

void RequestLogDedupMemory::add_codex_row(std::string_view request_id, std::string_view model, std::int64_t input,
                                          std::int64_t output, std::int64_t cache_read, std::int64_t created_at) {
    (void)codex_add(request_id, model, Key{input, output, cache_read}, created_at, std::nullopt);
}

std::optional<RequestLogDedupMemory::ChangeMark> RequestLogDedupMemory::change_mark(Connection& conn) {
    auto stmt = conn.prepare("PRAGMA data_version");
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    return ChangeMark{sqlite3_total_changes64(conn.raw()), stmt->integer_or_zero(0)};
}

void RequestLogDedupMemory::own_work_settled(Connection& conn) {
    // A transaction that did not check leaves the time before it unchecked: the next check
    // reads the rows.
    m_settled = m_active && m_checked_in_transaction ? change_mark(conn) : std::nullopt;
    m_checked_in_transaction = false;
}

void RequestLogDedupMemory::pass_over_own_rows(Connection& conn) {
    if (!m_settled || m_settled != change_mark(conn)) return;
    if (auto top = bulk_top_rowid(conn); top) m_checked_rowid = *top;
}

void RequestLogDedupMemory::rollback() {
    if (m_codex_rows.size() == m_committed_rows) return;
    // Rare (a failed transaction): the table is made again from the rows that stay.
    m_codex_rows.resize(m_committed_rows);
    m_codex_ids.resize(m_codex_rows.empty() ? 0 : m_codex_rows.back().id_at + m_codex_rows.back().id_size);
    std::fill(m_codex_slots.begin(), m_codex_slots.end(), CodexSlot{});
    m_codex_keys = 0;
    for (std::uint32_t row = 0; row < m_codex_rows.size(); ++row) codex_index(row);
}

RequestLogDedupMemory* request_log_dedup_memory() { return t_dedup_memory; }

RequestLogDedupStandIn::RequestLogDedupStandIn(DatabaseHandle& db) : m_outer(t_dedup_memory) {
    auto lock = db.lock_unindexed();
    if (!lock) return;
    std::shared_ptr<void>& slot = lock->request_log_stand_in();
    if (!slot) return;
    auto memory = std::static_pointer_cast<RequestLogDedupMemory>(slot);
    // Any row changed since (a deletion, a proxy row, a price filled in) may be one it does
    // not know about: the index answers then, once it is back.
    const bool answers = memory->m_active && memory->m_sealed_changes &&
                         *memory->m_sealed_changes == sqlite3_total_changes64(lock->conn().raw()) &&
                         lock->request_log_index_pending(kRequestLogDedupIndex);
    if (!answers) {
        slot.reset();
        return;
    }
    memory->m_sealed_changes.reset();
    // What the last run knew of its own rows does not carry over: the first check reads the
    // rows above the last one read.
    memory->m_settled.reset();
    memory->m_checked_in_transaction = false;
    m_memory = std::move(memory);
    t_dedup_memory = m_memory.get();
}

RequestLogDedupStandIn::~RequestLogDedupStandIn() {
    if (m_memory) t_dedup_memory = m_outer;
}

void RequestLogDedupStandIn::seal(DatabaseHandle::Lock& lock) {
    std::shared_ptr<void>& slot = lock.request_log_stand_in();
    if (!slot) return;
    auto memory = std::static_pointer_cast<RequestLogDedupMemory>(slot);
    if (!memory->m_active || !lock.request_log_index_pending(kRequestLogDedupIndex)) {
        slot.reset();
        return;
    }
    memory->m_sealed_changes = sqlite3_total_changes64(lock.conn().raw());
}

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

namespace {

// The highest row id of the request log, which bounds its row count from above.
Result<std::uint64_t> request_log_scale(Connection& conn) {
    auto stmt = conn.prepare("SELECT COALESCE(MAX(rowid), 0) FROM proxy_request_logs");
    if (!stmt) return std::unexpected(db_error("读取请求日志规模失败: ", stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error("读取请求日志规模失败: ", row.error()));
    const std::int64_t top = *row ? stmt->integer_or_zero(0) : 0;
    return top > 0 ? static_cast<std::uint64_t>(top) : 0;
}

constexpr const char* kFindRequestLogIndexSql = "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1 AND "
                                                "tbl_name = 'proxy_request_logs' AND sql IS NOT NULL";

// Drops the request log's droppable indexes that exist, each added to `dropped` with the
// statement that makes it again.
SqlResult<void> drop_bulk_indexes(Connection& conn, std::vector<std::pair<std::string, std::string>>& dropped) {
    auto find = conn.prepare(kFindRequestLogIndexSql);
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
}

} // namespace

SqlResult<std::unique_ptr<RequestLogDedupMemory>>
RequestLogBulkImport::dedup_index_into_memory(Connection& conn, std::uint64_t expected_rows,
                                              std::vector<std::pair<std::string, std::string>>& dropped) {
    // The de-duplication index goes too when nothing but Codex session rows could match its
    // lookups: no proxy row at all. Those rows are read into memory first, through the index.
    auto proxy = bulk_proxy_row_after(conn, 0);
    if (!proxy) return std::unexpected(proxy.error());
    if (*proxy) return nullptr;
    auto find = conn.prepare(kFindRequestLogIndexSql);
    if (!find) return std::unexpected(find.error());
    if (auto b = find->bind(1, kRequestLogDedupIndex); !b) return std::unexpected(b.error());
    auto found = find->step();
    if (!found) return std::unexpected(found.error());
    if (!*found) return nullptr;
    auto fresh = std::make_unique<RequestLogDedupMemory>();
    // Grown once rather than rehashed as the import's rows arrive (bounded: the count is
    // a guess from the files' sizes).
    const auto guess = static_cast<std::size_t>(std::min<std::uint64_t>(expected_rows, 1U << 17));
    fresh->reserve_codex_rows(guess);
    fresh->m_index_sql = find->text_or_empty(0);
    find->reset();
    auto top = bulk_top_rowid(conn);
    if (!top) return std::unexpected(top.error());
    fresh->m_checked_rowid = *top;
    auto rows = conn.prepare("SELECT request_id, model, input_tokens, output_tokens, cache_read_tokens, created_at "
                             "FROM proxy_request_logs l WHERE l.app_type = 'codex' AND "
                             "COALESCE(l.data_source, 'proxy') = 'codex_session'");
    if (!rows) return std::unexpected(rows.error());
    for (;;) {
        auto row = rows->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        fresh->add_codex_row(rows->text_or_empty(0), rows->text_or_empty(1), rows->integer_or_zero(2),
                             rows->integer_or_zero(3), rows->integer_or_zero(4), rows->integer_or_zero(5));
    }
    fresh->commit();
    rows->reset();
    const std::string name(kRequestLogDedupIndex);
    if (auto d = conn.exec("DROP INDEX \"" + name + "\""); !d) return std::unexpected(d.error());
    dropped.emplace_back(name, fresh->m_index_sql);
    return fresh;
}

Result<RequestLogBulkImport> RequestLogBulkImport::begin(DatabaseHandle& db, std::uint64_t expected_rows,
                                                         bool dedup_in_memory) {
    RequestLogBulkImport bulk;
    if (expected_rows < bulk_min_rows().load()) return bulk;
    if (t_bulk_scope != nullptr && t_bulk_scope->m_pending) return bulk; // the indexes are dropped already
    // An index build an earlier run left behind ends first: its indexes are what this one drops.
    auto lock = TRY(db.lock_indexed());
    Connection& conn = lock.conn();
    if (conn.in_transaction()) return bulk;
    // The highest row id bounds the row count from above and costs one step down the tree.
    const std::uint64_t existing = TRY(request_log_scale(conn));
    if (!bulk_import_worthwhile(expected_rows, existing, bulk_min_rows().load())) return bulk;

    auto synchronous = bulk_pragma_text(conn, "synchronous");
    auto autocheckpoint = bulk_pragma_text(conn, "wal_autocheckpoint");
    if (!synchronous || !autocheckpoint || !bulk_plain_value(*synchronous) || !bulk_plain_value(*autocheckpoint))
        return bulk;

    std::vector<std::pair<std::string, std::string>> dropped;
    std::unique_ptr<RequestLogDedupMemory> memory;
    Transaction dropping(conn, Transaction::Start::Immediate);
    if (auto begun = dropping.begin_sql(); !begun) {
        log::warn(log::kDatabase, "Bulk import falls back to row-by-row index upkeep: {}", begun.error().message);
        return bulk;
    }
    SqlResult<void> done = drop_bulk_indexes(conn, dropped);
    if (done && dedup_in_memory) {
        if (auto taken = dedup_index_into_memory(conn, expected_rows, dropped))
            memory = std::move(*taken);
        else
            done = std::unexpected(taken.error());
    }
    if (done) done = dropping.commit_sql();
    if (!done) {
        dropping.rollback();
        log::warn(log::kDatabase, "Bulk import falls back to row-by-row index upkeep: {}", done.error().message);
        return bulk;
    }
    {
        // Every other thread's reader of these indexes waits for them from now on.
        std::vector<std::string> names;
        for (const auto& entry : dropped) names.push_back(entry.first);
        if (!names.empty()) lock.set_pending_request_log_indexes(std::move(names), std::this_thread::get_id());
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
    bulk.m_memory = std::move(memory);
    if (bulk.m_memory) t_dedup_memory = bulk.m_memory.get();
    bulk.m_synchronous = std::move(*synchronous);
    bulk.m_autocheckpoint = std::move(*autocheckpoint);
    log::info(log::kDatabase, "Bulk import of about {} rows: {} request-log indexes rebuilt at the end", expected_rows,
              bulk.m_dropped.size());
    bulk_reached(BulkImportPoint::IndexesDropped);
    return bulk;
}

RequestLogBulkImport::RequestLogBulkImport(RequestLogBulkImport&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_checkpointer(std::move(other.m_checkpointer)),
      m_memory(std::move(other.m_memory)), m_dropped(std::move(other.m_dropped)),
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
    return rebuild(false);
}

namespace {

// Builds the dropped indexes on a connection of its own, one transaction each, holding the
// handle's mutex for each (the shared connection's users never find the file busy, and get
// the connection between two indexes), then leaves the copy of the write-ahead log to the
// checkpoint thread. Each index's readers go on as soon as it exists.
void bulk_build_behind(DatabaseHandle& db, Connection side, std::vector<std::pair<std::string, std::string>> dropped,
                       std::shared_ptr<RequestLogBulkImport::Checkpointer> checkpointer) {
    // Nothing of this connection's needs a sync of its own: the copy back syncs it all.
    (void)side.exec("PRAGMA busy_timeout = 5000");
    (void)side.exec("PRAGMA synchronous = NORMAL");
    (void)side.exec("PRAGMA wal_autocheckpoint = 0");
    bool all = true;
    std::size_t marked = 0;
    // Logged once all are built: what a slow first sync left behind its answer, and how long
    // the build waited for the connection between two indexes.
    core::log::PhaseLog phases;
    const auto started = core::log::PhaseLog::Clock::now();
    // A sync run that begins while an index is being built gets the connection at once: the
    // index's transaction is rolled back and it is built again after the run. An index gives
    // way a few times at most, so that runs in quick succession cannot keep it from ever
    // being built.
    BulkBuildYield yield{&db};
    sqlite3_progress_handler(side.raw(), kBulkYieldCheckSteps, &bulk_build_yield_check, &yield);
    bool lost = false;
    for (const auto& [name, sql] : dropped) {
        yield.budget = kBulkYieldsPerIndex;
        for (;;) {
            core::log::PhaseTimer waiting("connection wait");
            auto lock = db.lock_after_index_readers();
            waiting.stop();
            if (!lock) {
                all = false;
                lost = true;
                break;
            }
            // While the index is built the page's statistics and request pages read on the
            // reading connection, which the last index's schema change makes read the schema
            // again; what a sync run before it wrote is all committed by now.
            usage_rollup_ready_reader(db);
            const auto building = core::log::PhaseLog::Clock::now();
            yield.yielded = yield.announced = false;
            Transaction tx(side, Transaction::Start::Immediate);
            auto built = tx.begin_sql();
            if (built) {
                yield.armed = true;
                built = side.exec(bulk_create_if_missing(sql));
                yield.armed = false;
            }
            if (built) built = tx.commit_sql();
            if (!built && yield.yielded) {
                tx.rollback();
                phases.add("given way", core::log::PhaseLog::Clock::now() - building);
                --yield.budget;
                continue; // the lock goes with this pass: the run takes it
            }
            phases.add(name, core::log::PhaseLog::Clock::now() - building);
            if (!built) {
                tx.rollback();
                // Its readers go on without it; the next open of the database builds it.
                log::warn(log::kDatabase, "Request-log index {} not rebuilt (the next start re-creates it): {}", name,
                          built.error().message);
                all = false;
            }
            lock->request_log_index_ready(name);
            if (name == kRequestLogDedupIndex) lock->request_log_stand_in().reset();
            // The shared connection reads the schema this index changed now, while the lock is
            // held anyway, rather than in the middle of the next sync run's first statement.
            if (built) (void)lock->conn().exec("SELECT COUNT(*) FROM sqlite_master");
            ++marked;
            break;
        }
        if (lost) break;
        bulk_reached(BulkImportPoint::IndexRebuilt);
    }
    sqlite3_progress_handler(side.raw(), 0, nullptr, nullptr);
    // Only a build that could not take the connection gives up what is still pending: once
    // its own indexes are marked, a later import (the next sync's) may have dropped indexes
    // of its own, whose readers must go on waiting for them.
    if (marked < dropped.size()) db.give_up_pending_request_log_indexes();
    if (all) bulk_reached(BulkImportPoint::AllRebuilt);
    log::info(log::kDatabase, "Request-log indexes built behind the sync run in {:.1f} ms: {}",
              std::chrono::duration<double, std::milli>(core::log::PhaseLog::Clock::now() - started).count(),
              phases.text());
    if (checkpointer) {
        checkpointer->stop(); // its last copy ends here; the handle's thread copies the rest
        checkpointer.reset();
        db.copy_log_back_behind();
    }
}

} // namespace

Result<void> RequestLogBulkImport::rebuild(bool behind) {
    DatabaseHandle* db = std::exchange(m_db, nullptr);
    if (db == nullptr) return {};
    // The lookups go back to the database, whose index is built below (behind a sync run,
    // the next run's may go to the memory until then).
    if (m_memory && t_dedup_memory == m_memory.get()) t_dedup_memory = nullptr;
    // The time index first, which the roll-ups are filled through, then the de-duplication
    // index, the only one the importers that follow read through.
    std::stable_partition(m_dropped.begin(), m_dropped.end(),
                          [](const auto& entry) { return entry.first == kRequestLogDedupIndex; });
    std::stable_partition(m_dropped.begin(), m_dropped.end(),
                          [](const auto& entry) { return entry.first == kRequestLogTimeIndex; });
    // Behind a sync run the indexes are built after it answers, on a connection of their own;
    // the readers that go through them wait for them (DatabaseHandle::lock_indexed). The
    // shared connection gets its settings back at once: the commits of the import are then
    // durable as a commit under the relaxed setting is (a crash of the program loses none; a
    // power cut may lose the latest, rows and cursors together, which the next run reads
    // again), until the copy back or the next commit's sync.
    if (behind && m_checkpointer)
        if (auto side = Connection::open(db->path()); side) return rebuild_behind(*db, std::move(*side));
    return rebuild_now(*db, behind);
}

Result<void> RequestLogBulkImport::rebuild_behind(DatabaseHandle& db, Connection side) {
    {
        auto lock = db.lock();
        if (!lock) {
            db.give_up_pending_request_log_indexes();
            return std::unexpected(lock.error());
        }
        Connection& conn = lock->conn();
        // The log keeps the size the import gave it until it is started again, then shrinks to this.
        (void)conn.exec("PRAGMA journal_size_limit = 67108864");
        if (t_relaxed_run != nullptr && t_relaxed_run->m_db == &db && !t_relaxed_run->m_restored &&
            !t_relaxed_run->m_settings) {
            t_relaxed_run->m_settings.emplace(m_synchronous, m_autocheckpoint);
        } else {
            (void)conn.exec("PRAGMA synchronous = " + m_synchronous);
            (void)conn.exec("PRAGMA wal_autocheckpoint = " + m_autocheckpoint);
        }
        // The import's pages in the shared connection's cache go before the build's
        // sorts take their memory.
        (void)conn.exec("PRAGMA shrink_memory");
        // The run fills the roll-ups next, through the time index built first below: the rows
        // as they are now are read for them meanwhile, by readers that need no index.
        const bool time_dropped = std::any_of(m_dropped.begin(), m_dropped.end(),
                                              [](const auto& entry) { return entry.first == kRequestLogTimeIndex; });
        if (time_dropped && t_relaxed_run != nullptr && t_relaxed_run->m_db == &db && !t_relaxed_run->m_restored) {
            const core::log::PhaseTimer reading("roll-ups: read-ahead start");
            t_relaxed_run->m_rollup_read_ahead = usage_rollup_read_ahead(conn);
        }
        const bool dedup_dropped = std::any_of(m_dropped.begin(), m_dropped.end(),
                                               [](const auto& entry) { return entry.first == kRequestLogDedupIndex; });
        if (m_memory && m_memory->active() && dedup_dropped) {
            m_memory->pass_over_own_rows(conn);
            m_memory->m_sealed_changes.reset(); // the run seals it as it ends
            lock->request_log_stand_in() = std::shared_ptr<RequestLogDedupMemory>(std::move(m_memory));
        }
        m_memory.reset();
        // No thread of the run's own is spared the wait from here on.
        lock->hand_pending_request_log_indexes_to(std::thread::id{});
    }
    {
        std::lock_guard guard(bulk_builds_behind().mutex);
        ++bulk_builds_behind().running;
    }
    db.run_behind([db = &db, side = std::make_shared<Connection>(std::move(side)), dropped = std::move(m_dropped),
                   checkpointer = std::move(m_checkpointer)]() mutable {
        bulk_build_behind(*db, std::move(*side), std::move(dropped), std::move(checkpointer));
        BulkBuildsBehind& builds = bulk_builds_behind();
        std::lock_guard guard(builds.mutex);
        --builds.running;
        builds.ended.notify_all();
    });
    m_dropped.clear();
    return {};
}

Result<void> RequestLogBulkImport::rebuild_now(DatabaseHandle& db, bool behind) {
    m_memory.reset();
    auto lock = db.lock();
    if (!lock) {
        db.give_up_pending_request_log_indexes();
        return std::unexpected(lock.error());
    }
    Connection& conn = lock->conn();
    Result<void> outcome;
    // One transaction per index: while the next one is built, the checkpoint thread copies the
    // pages of those already committed. An index missing after a crash is built by the next open.
    const core::log::PhaseTimer rebuilding("request-log index rebuild");
    for (const auto& [name, sql] : m_dropped) {
        Transaction tx(conn, Transaction::Start::Immediate);
        auto built = tx.begin_sql();
        if (built) built = conn.exec(bulk_create_if_missing(sql));
        if (built) built = tx.commit_sql();
        if (!built) {
            tx.rollback();
            outcome = std::unexpected(db_error("重建请求日志索引失败: ", built.error()));
            break;
        }
        lock->request_log_index_ready(name);
        bulk_reached(BulkImportPoint::IndexRebuilt);
    }
    // A failed build leaves the rest to the next open; their readers go on without them.
    for (const auto& entry : m_dropped) lock->request_log_index_ready(entry.first);
    if (outcome) bulk_reached(BulkImportPoint::AllRebuilt);
    if (m_checkpointer) m_checkpointer->stop();
    // The log grew by the whole import; copy it back now rather than at some later commit. The
    // copy syncs the log and the database file, which makes every commit of the import
    // durable at once; the setting is restored only then. Behind a sync run (without a
    // connection of its own for the indexes) the copy is left to the handle's own thread so
    // that the run answers first: a passive copy, since one that empties the log would take the
    // write lock for the whole copy, and a write of the application meanwhile would fail as busy.
    if (behind && m_checkpointer) {
        (void)conn.exec("PRAGMA journal_size_limit = 67108864");
        db.copy_log_back_behind();
    } else {
        (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    m_checkpointer.reset();
    (void)conn.exec("PRAGMA synchronous = " + m_synchronous);
    (void)conn.exec("PRAGMA wal_autocheckpoint = " + m_autocheckpoint);
    m_dropped.clear();
    return outcome;
}

RequestLogBulkScope::RequestLogBulkScope(bool copy_back_behind)
    : m_outer(t_bulk_scope), m_copy_back_behind(copy_back_behind) {
    t_bulk_scope = this;
}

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
    auto done = m_pending->rebuild(m_copy_back_behind);
    m_pending.reset();
    return done;
}

RequestLogRelaxedRun::RequestLogRelaxedRun(DatabaseHandle& db) : m_db(&db), m_outer(t_relaxed_run) {
    t_relaxed_run = this;
    auto lock = db.lock_unindexed();
    if (!lock) return;
    Connection& conn = lock->conn();
    m_changes_at_start = sqlite3_total_changes64(conn.raw());
    auto now = bulk_pragma_text(conn, "wal_autocheckpoint");
    if (now && bulk_plain_value(*now) && *now != "0" && conn.exec("PRAGMA wal_autocheckpoint = 0"))
        m_autocheckpoint = std::move(*now);
    // The run's commits go into the log without waiting for the disk: the copy back behind
    // the answer waits for it instead (and the first commit after the run syncs the whole log).
    auto level = bulk_pragma_text(conn, "synchronous");
    if (level && (*level == "2" || *level == "3") && conn.exec("PRAGMA synchronous = NORMAL"))
        m_synchronous = std::move(*level);
}

RequestLogRelaxedRun::~RequestLogRelaxedRun() {
    restore();
    t_relaxed_run = m_outer;
}

void RequestLogRelaxedRun::restore() {
    if (m_restored) return;
    if (!m_autocheckpoint && !m_synchronous && !m_settings) {
        m_restored = true;
        return;
    }
    auto lock = m_db->lock_unindexed();
    if (!lock) {
        log::warn(log::kDatabase, "Sync settings not restored after the import: {}", lock.error().display());
        m_restored = true;
        return;
    }
    restore(lock->conn());
}

void RequestLogRelaxedRun::restore(Connection& conn) {
    if (std::exchange(m_restored, true)) return;
    if (m_settings) {
        (void)conn.exec("PRAGMA synchronous = " + m_settings->first);
        (void)conn.exec("PRAGMA wal_autocheckpoint = " + m_settings->second);
    }
    if (m_autocheckpoint) (void)conn.exec("PRAGMA wal_autocheckpoint = " + *m_autocheckpoint);
    if (m_synchronous) (void)conn.exec("PRAGMA synchronous = " + *m_synchronous);
    // Only a run that wrote grew the log (another thread's writes count too: their commits
    // skipped the copy and the sync as well).
    if (m_settings ||
        ((m_autocheckpoint || m_synchronous) && sqlite3_total_changes64(conn.raw()) != m_changes_at_start))
        m_db->copy_log_back_behind();
}

} // namespace quvix::database
