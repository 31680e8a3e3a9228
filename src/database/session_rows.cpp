#include "database/session_rows.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace quvix::database {

std::string session_rows_insert_sql(std::string_view columns, std::string_view row, int params, std::size_t rows) {
    std::string sql = "INSERT OR IGNORE INTO proxy_request_logs (" + std::string(columns) + ") VALUES ";
    for (std::size_t r = 0; r < rows; ++r) {
        if (r != 0) sql += ", ";
        for (std::size_t i = 0; i < row.size(); ++i) {
            sql += row[i];
            if (row[i] != '?') continue;
            std::size_t end = i + 1;
            int number = 0;
            while (end < row.size() && row[end] >= '0' && row[end] <= '9') number = number * 10 + (row[end++] - '0');
            sql += std::to_string(number + static_cast<int>(r) * params);
            i = end - 1;
        }
    }
    return sql;
}

namespace {

// Rows inserted by one statement: SQLite then opens the cursors of the table and its indexes
// once for them all instead of once a row. A batch's rest goes in eights, then one by one.
constexpr std::size_t kRowsPerInsert = 32;
constexpr std::size_t kRowsPerSmallInsert = 8;
constexpr int kRowParams = 26;

std::string session_rows_sql(std::size_t rows) {
    return session_rows_insert_sql(std::string(kSessionRowColumns) + ", input_token_semantics, pricing_model",
                                   "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
                                   "?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26)",
                                   kRowParams, rows);
}

const std::string& session_rows_sql_cached(std::size_t rows) {
    static const std::string many = session_rows_sql(kRowsPerInsert);
    static const std::string some = session_rows_sql(kRowsPerSmallInsert);
    static const std::string one = session_rows_sql(1);
    return rows == kRowsPerInsert ? many : rows == kRowsPerSmallInsert ? some : one;
}

constexpr std::string_view kLastRowidSql = "SELECT max(rowid) FROM proxy_request_logs";
constexpr std::string_view kRowidOfSql = "SELECT rowid FROM proxy_request_logs WHERE request_id = ?1";
constexpr std::string_view kLoggedSql = "SELECT EXISTS(SELECT 1 FROM proxy_request_logs WHERE request_id = ?1)";
constexpr std::string_view kLedgerAddSql = "INSERT OR IGNORE INTO session_usage_dedup (data_source, request_id, "
                                           "semantic_id, has_entry_id) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kLedgerByRequestSql =
    "SELECT EXISTS(SELECT 1 FROM session_usage_dedup WHERE data_source = ?1 AND request_id = ?2)";
constexpr std::string_view kLedgerBySemanticSql =
    "SELECT EXISTS(SELECT 1 FROM session_usage_dedup WHERE data_source = ?1 AND semantic_id = ?2)";
constexpr std::string_view kLedgerByIdlessSemanticSql = "SELECT EXISTS(SELECT 1 FROM session_usage_dedup WHERE "
                                                        "data_source = ?1 AND semantic_id = ?2 AND has_entry_id = 0)";
constexpr std::string_view kCursorSql =
    "INSERT OR REPLACE INTO session_log_sync (file_path, last_modified, last_line_offset, last_synced_at, "
    "last_byte_offset, last_tail_fingerprint, parser_state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kStoredSql =
    "SELECT model, COALESCE(request_model, model), cost_multiplier, input_tokens, output_tokens, cache_read_tokens, "
    "cache_creation_tokens, total_cost_usd, latency_ms, first_token_ms, created_at FROM proxy_request_logs "
    "WHERE request_id = ?1 AND app_type = ?2 AND data_source = ?3";

std::int64_t rows_now_secs() {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return std::max<std::int64_t>(secs, 0);
}

// A failure in the client's own wording: its prefix, or the database's text alone.
AppError rows_failure(std::string_view prefix, const SqlError& e) {
    return prefix.empty() ? db_error(e) : db_error(prefix, e);
}

AppError rows_error(const SessionRowSource& source, std::string_view action, const SqlError& e) {
    return db_error(std::string(action) + " " + std::string(source.app_type) + " 会话用量失败: ", e);
}

// Runs a statement of one row and one integer column: whether it is not 0.
SqlResult<bool> rows_exists(Statement& stmt) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    const bool found = *row && stmt.integer_or_zero(0) != 0;
    stmt.reset();
    return found;
}

} // namespace

// ---- prices -------------------------------------------------------------------------------

std::optional<ModelPrices> SessionRowPrices::prices_of(Connection& conn, const std::string& name) {
    auto it = m_prices.find(name);
    if (it == m_prices.end()) it = m_prices.emplace(name, lookup_model_prices(conn, name)).first;
    return it->second;
}

const SessionRowPrices::Found& SessionRowPrices::lookup(Connection& conn, const SessionRowSource& source,
                                                        const std::string& model) {
    // Kept per rule: a run prices one client's rows, but the cache does not assume it.
    const std::string key = (source.price_after_colon ? "1:" : "0:") + model;
    if (auto it = m_found.find(key); it != m_found.end()) return it->second;
    Found found{prices_of(conn, model), std::nullopt};
    if (!found.prices && source.price_after_colon)
        if (const auto colon = model.find(':'); colon != std::string::npos && colon + 1 < model.size()) {
            std::string tail = model.substr(colon + 1);
            found.prices = prices_of(conn, tail);
            if (found.prices) found.pricing_model = std::move(tail);
        }
    return m_found.emplace(key, std::move(found)).first->second;
}

SessionRowCosts session_row_costs(const SessionRowSource& source, const TokenCounts& counts, const ModelPrices& prices,
                                  const CostDecimal& multiplier) {
    const RequestCost cost =
        compute_request_cost(counts, prices, multiplier, app_counts_cache_in_input(source.app_type));
    return {cost.input.to_string(), cost.output.to_string(), cost.cache_read.to_string(),
            cost.cache_creation.to_string(), cost.total.to_string()};
}

// ---- the writer -----------------------------------------------------------------------------

struct SessionRowWriter::State {
    State(DatabaseHandle::Lock held, const SessionRowSource& rows, SessionRowPrices& priced, SessionRowHook* told)
        : lock(std::move(held)), tx(lock.conn()), source(rows), prices(priced), hook(told), checks(lock.conn()) {
        this->held.reserve(kRowsPerInsert);
        held_hashes.reserve(kRowsPerInsert);
    }

    Connection& conn() { return lock.conn(); }

    // What the writer adds to a row before its insert: its costs, priced unless the log
    // reported them, and the name it was priced under.
    void price(SessionRow& row) {
        if (row.cost) return;
        const SessionRowPrices::Found& found = prices.lookup(conn(), source, row.model);
        row.cost = found.prices ? session_row_costs(source, row.counts, *found.prices, CostDecimal::from_int(1))
                                : SessionRowCosts{};
        if (found.pricing_model) row.pricing_model = found.pricing_model;
    }

    // Whether a held row has the id. The rows held are few (a statement's worth): a scan of
    // their ids' hashes costs less than a set of the ids.
    bool holds(std::string_view request_id) const {
        const std::size_t hash = std::hash<std::string_view>{}(request_id);
        for (std::size_t i = 0; i < held_hashes.size(); ++i)
            if (held_hashes[i] == hash && held[i].request_id == request_id) return true;
        return false;
    }
    void hold(SessionRow&& row) {
        held_hashes.push_back(std::hash<std::string_view>{}(row.request_id));
        held.push_back(std::move(row));
    }
    void clear_held() {
        held.clear();
        held_hashes.clear();
    }

    DatabaseHandle::Lock lock;
    Transaction tx;
    const SessionRowSource& source;
    SessionRowPrices& prices;
    SessionRowHook* hook;
    UsageDuplicateChecks checks;
    // Rows waiting for their insert, priced, and the hashes of their ids.
    std::vector<SessionRow> held;
    std::vector<std::size_t> held_hashes;
    SessionSyncResult counts;
    std::vector<SessionRowFailed> failed;
};

SessionRowWriter::SessionRowWriter(std::unique_ptr<State> state) : m_state(std::move(state)) {}
SessionRowWriter::SessionRowWriter(SessionRowWriter&&) noexcept = default;

SessionRowWriter::~SessionRowWriter() {
    if (!m_state) return;
    m_state->tx.rollback();
    if (m_state->hook) m_state->hook->ended(m_state->conn(), false);
}

Result<SessionRowWriter> SessionRowWriter::begin(DatabaseHandle& db, const SessionRowSource& source,
                                                 SessionRowPrices& prices, SessionRowHook* hook) {
    auto state = std::make_unique<State>(TRY(db.lock()), source, prices, hook);
    if (auto begun = state->tx.begin_sql(); !begun)
        return std::unexpected(source.begin_failure.empty() ? rows_error(source, "启动", begun.error())
                                                            : rows_failure(source.begin_failure, begun.error()));
    return SessionRowWriter(std::move(state));
}

Result<SessionRowOutcome> SessionRowWriter::admit(SessionRow& row) {
    State& s = *m_state;
    Connection& conn = s.conn();
    const SessionRowSource& source = s.source;
    const auto fail = [&](const SqlError& e) { return std::unexpected(rows_error(source, "查询", e)); };
    const auto ledger_fail = [&](const SqlError& e) { return std::unexpected(rows_failure(source.ledger_failure, e)); };
    const auto ledger_query_fail = [&](const SqlError& e) {
        return std::unexpected(
            rows_failure(source.ledger_query_failure.empty() ? source.ledger_failure : source.ledger_query_failure, e));
    };
    const auto skipped = [&] {
        bump(s.counts.skipped);
        return SessionRowOutcome::skipped;
    };
    const std::string& semantic_id = row.semantic_id ? *row.semantic_id : row.request_id;
    // Whether the log has the id, counting the rows held for the next insert.
    const auto logged = [&]() -> Result<bool> {
        if (s.holds(row.request_id)) return true;
        auto stmt = conn.prepare_cached(kLoggedSql);
        SqlResult<void> bound = stmt ? stmt->bind(1, row.request_id) : std::unexpected(stmt.error());
        SqlResult<bool> found = bound ? rows_exists(*stmt) : SqlResult<bool>(std::unexpected(bound.error()));
        if (!found) return fail(found.error());
        return *found;
    };
    const auto ledger_has = [&](std::string_view sql, std::string_view id) -> Result<bool> {
        auto stmt = conn.prepare_cached(sql);
        SqlResult<void> bound = stmt ? stmt->bind_all(source.data_source, id) : std::unexpected(stmt.error());
        SqlResult<bool> found = bound ? rows_exists(*stmt) : SqlResult<bool>(std::unexpected(bound.error()));
        if (!found) return ledger_query_fail(found.error());
        return *found;
    };
    // Adds the entry to the ledger: whether it was new there.
    const auto ledger_add = [&]() -> Result<bool> {
        auto stmt = conn.prepare_cached(kLedgerAddSql);
        SqlResult<void> done = stmt ? stmt->bind_all(source.data_source, row.request_id, semantic_id,
                                                     std::int64_t{row.has_entry_id ? 1 : 0})
                                    : std::unexpected(stmt.error());
        if (done) done = stmt->run();
        if (!done) return ledger_fail(done.error());
        return conn.changes() > 0;
    };

    bool counts_imported = true;
    switch (source.dedup) {
    case SessionRowDedup::logged_or_proxy: {
        if (s.holds(row.request_id)) return skipped();
        const UsageEntry entry{source.app_type,       source.data_source,       row.model,
                               row.created_at,        row.counts.input,         row.counts.output,
                               row.counts.cache_read, row.counts.cache_creation};
        if (TRY(s.checks.request_log_entry_recorded(row.request_id, entry))) return skipped();
        break;
    }
    case SessionRowDedup::insert_decides: {
        // A repeated id would be passed over by its insert all the same.
        if (s.holds(row.request_id)) return skipped();
        const UsageEntry entry{source.app_type,       source.data_source,       row.model,
                               row.created_at,        row.counts.input,         row.counts.output,
                               row.counts.cache_read, row.counts.cache_creation};
        if (TRY(s.checks.proxy_row_duplicates_entry(entry))) return skipped();
        break;
    }
    case SessionRowDedup::logged:
        if (TRY(logged())) return source.refresh_known ? SessionRowOutcome::known : skipped();
        break;
    case SessionRowDedup::ledger:
        if (!TRY(ledger_add())) {
            if (source.refresh_known) return SessionRowOutcome::known;
            return skipped();
        }
        break;
    case SessionRowDedup::ledger_semantic:
        if (TRY(ledger_has(kLedgerByRequestSql, row.request_id))) return skipped();
        if (TRY(ledger_has(row.has_entry_id ? kLedgerByIdlessSemanticSql : kLedgerBySemanticSql, semantic_id)))
            return skipped();
        (void)TRY(ledger_add());
        counts_imported = !TRY(logged());
        break;
    }

    if (!counts_imported) return skipped();
    s.price(row);
    // The insert passes over a row whose id the log has already (a ledger counts it new all
    // the same), each row of a statement on its own.
    s.hold(std::move(row));
    return SessionRowOutcome::imported;
}

Result<SessionRowOutcome> SessionRowWriter::add(const SessionRow& row) { return add(SessionRow(row)); }

Result<SessionRowOutcome> SessionRowWriter::add(SessionRow&& row) {
    State& s = *m_state;
    // Taken by admit only once it holds the row: a failure still has its id.
    auto admitted = admit(row);
    if (!admitted) {
        // Passed over alone, as long as the transaction lives on.
        if (s.source.on_failure != SessionRowFailure::skip_row || !s.conn().in_transaction())
            return std::unexpected(admitted.error());
        s.failed.push_back({row.request_id, admitted.error()});
        bump(s.counts.skipped);
        return SessionRowOutcome::skipped;
    }
    if (s.held.size() >= kRowsPerInsert) TRY_VOID(flush());
    return *admitted;
}

SqlResult<void> SessionRowWriter::insert_held(std::size_t from, std::size_t rows) {
    State& s = *m_state;
    const SessionRowSource& source = s.source;
    auto stmt = s.conn().prepare_cached(session_rows_sql_cached(rows));
    if (!stmt) return std::unexpected(stmt.error());
    SqlResult<void> bound;
    for (std::size_t r = 0; r < rows && bound; ++r) {
        const SessionRow& row = s.held[from + r];
        const SessionRowCosts& cost = *row.cost;
        const int b = static_cast<int>(r) * kRowParams;
        const auto put = [&](int i, const auto& value) {
            if (bound) bound = stmt->bind(b + i, value);
        };
        // Texts are bound without a copy: the held rows outlive the statement's run.
        const auto text = [](const std::string& t) { return BorrowedText{t}; };
        const auto maybe = [](const std::optional<std::string>& t) {
            return t ? std::optional<BorrowedText>(BorrowedText{*t}) : std::nullopt;
        };
        put(1, text(row.request_id));
        put(2, text(row.provider_id));
        put(3, source.app_type);
        put(4, text(row.model));
        put(5, text(row.request_model ? *row.request_model : row.model));
        put(6, std::int64_t{row.counts.input});
        put(7, std::int64_t{row.counts.output});
        put(8, std::int64_t{row.counts.cache_read});
        put(9, std::int64_t{row.counts.cache_creation});
        put(10, text(cost.input));
        put(11, text(cost.output));
        put(12, text(cost.cache_read));
        put(13, text(cost.cache_creation));
        put(14, text(cost.total));
        put(15, row.latency_ms);
        put(16, row.first_token_ms);
        put(17, row.status_code);
        put(18, maybe(row.error_message));
        put(19, maybe(row.session_id));
        if (row.provider_type)
            put(20, text(*row.provider_type));
        else
            put(20, source.data_source);
        put(21, std::int64_t{1});
        put(22, source.cost_multiplier);
        put(23, row.created_at);
        put(24, source.data_source);
        put(25, source.input_token_semantics);
        put(26, maybe(row.pricing_model));
    }
    if (bound) bound = stmt->run();
    return bound;
}

Result<void> SessionRowWriter::settle_held(std::size_t from, std::size_t rows, std::int64_t last) {
    State& s = *m_state;
    Connection& conn = s.conn();
    const std::int64_t added = conn.changes();
    const bool skip_rows = s.source.on_failure == SessionRowFailure::skip_row;
    for (std::size_t r = 0; r < rows; ++r) {
        const SessionRow& row = s.held[from + r];
        // The rows a statement added are those given rowids past the table's last (the held ids
        // differ, so no row of the statement was passed over for another of it).
        bool inserted = added == static_cast<std::int64_t>(rows);
        if (!inserted && added > 0 && rows > 1) {
            auto stmt = conn.prepare_cached(kRowidOfSql);
            SqlResult<void> bound = stmt ? stmt->bind(1, row.request_id) : std::unexpected(stmt.error());
            SqlResult<bool> found = bound ? stmt->step() : SqlResult<bool>(std::unexpected(bound.error()));
            if (!found) return std::unexpected(rows_error(s.source, "查询", found.error()));
            inserted = *found && stmt->integer_or_zero(0) > last;
            stmt->reset();
        }
        if (!inserted) {
            bump(s.counts.skipped);
            continue;
        }
        if (s.hook) {
            auto similar = s.hook->inserted(conn, row);
            if (!similar) {
                if (!skip_rows || !conn.in_transaction()) return std::unexpected(similar.error());
                s.failed.push_back({row.request_id, similar.error()});
                bump(s.counts.skipped);
                continue;
            }
            if (*similar) bump(s.counts.suspected_duplicates);
        }
        bump(s.counts.imported);
    }
    return {};
}

Result<void> SessionRowWriter::flush() {
    State& s = *m_state;
    // Whatever happens, the held rows are settled: in, passed over, or gone with the failure.
    struct Cleared {
        State& s;
        ~Cleared() { s.clear_held(); }
    } cleared{s};
    const SessionRowSource& source = s.source;
    const bool skip_rows = source.on_failure == SessionRowFailure::skip_row;
    const bool decides = source.dedup == SessionRowDedup::insert_decides;
    // A hook that reads the log sees each row's insert before the next one's.
    const bool alone = decides && s.hook && s.hook->reads_log();
    // What an inserted statement's rows count: each by what its insert did, or all imported.
    const auto settle = [&](std::size_t at, std::size_t rows, std::int64_t last) -> Result<void> {
        if (decides) return settle_held(at, rows, last);
        bump(s.counts.imported, rows);
        return {};
    };
    std::size_t from = 0;
    while (from < s.held.size()) {
        const std::size_t left = s.held.size() - from;
        std::size_t rows = alone                         ? 1
                           : left >= kRowsPerInsert      ? kRowsPerInsert
                           : left >= kRowsPerSmallInsert ? kRowsPerSmallInsert
                                                         : 1;
        std::int64_t last = 0;
        if (decides && rows > 1) {
            auto stmt = s.conn().prepare_cached(kLastRowidSql);
            SqlResult<bool> found = stmt ? stmt->step() : SqlResult<bool>(std::unexpected(stmt.error()));
            if (!found) return std::unexpected(rows_error(source, "查询", found.error()));
            last = *found ? stmt->integer_or_zero(0) : 0;
            stmt->reset();
            // A table whose rowids reached the top gives new rows free rowids anywhere below it.
            if (last > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(rows)) rows = 1;
        }
        auto inserted = insert_held(from, rows);
        if (inserted) {
            TRY_VOID(settle(from, rows, last));
            from += rows;
            continue;
        }
        // A statement that fails takes back only its own rows: those of a source that passes
        // over a failed row go again one by one, to tell which of them failed.
        if (!skip_rows || !s.conn().in_transaction())
            return std::unexpected(rows_failure(source.insert_failure, inserted.error()));
        for (std::size_t r = 0; r < rows; ++r) {
            auto one = rows == 1 ? std::move(inserted) : insert_held(from + r, 1);
            if (one) {
                TRY_VOID(settle(from + r, 1, last));
                continue;
            }
            if (!s.conn().in_transaction()) return std::unexpected(rows_failure(source.insert_failure, one.error()));
            s.failed.push_back({s.held[from + r].request_id, rows_failure(source.insert_failure, one.error())});
            bump(s.counts.skipped);
        }
        from += rows;
    }
    return {};
}

void SessionRowWriter::skip() { bump(m_state->counts.skipped); }

Result<bool> SessionRowWriter::in_ledger(std::string_view request_id) {
    const SessionRowSource& source = m_state->source;
    auto stmt = m_state->conn().prepare_cached(kLedgerByRequestSql);
    SqlResult<void> bound = stmt ? stmt->bind_all(source.data_source, request_id) : std::unexpected(stmt.error());
    SqlResult<bool> found = bound ? rows_exists(*stmt) : SqlResult<bool>(std::unexpected(bound.error()));
    if (!found)
        return std::unexpected(rows_failure(
            source.ledger_query_failure.empty() ? source.ledger_failure : source.ledger_query_failure, found.error()));
    return *found;
}

const std::vector<SessionRowFailed>& SessionRowWriter::failed_rows() const { return m_state->failed; }

Result<std::optional<StoredSessionRow>> SessionRowWriter::stored(std::string_view request_id) {
    TRY_VOID(flush());
    State& s = *m_state;
    const auto fail = [&](const SqlError& e) { return std::unexpected(rows_error(s.source, "读取已入库的", e)); };
    auto stmt = s.conn().prepare_cached(kStoredSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(request_id, s.source.app_type, s.source.data_source); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<StoredSessionRow>();
    auto model = stmt->text(0);
    auto request_model = stmt->text(1);
    auto multiplier = stmt->text(2);
    auto latency = stmt->integer(8);
    auto first = stmt->optional_integer(9);
    auto created = stmt->integer(10);
    for (const SqlError* e : {model ? nullptr : &model.error(), request_model ? nullptr : &request_model.error(),
                              multiplier ? nullptr : &multiplier.error(), latency ? nullptr : &latency.error(),
                              first ? nullptr : &first.error(), created ? nullptr : &created.error()})
        if (e != nullptr) return fail(*e);
    const auto count = [&](int i) {
        return static_cast<std::uint32_t>(std::max<std::int64_t>(stmt->integer_or_zero(i), 0));
    };
    StoredSessionRow out{std::move(*model),
                         std::move(*request_model),
                         std::move(*multiplier),
                         {count(3), count(4), count(5), count(6), 0},
                         stmt->text_or_empty(7),
                         *latency,
                         *first,
                         *created};
    return std::optional<StoredSessionRow>(std::move(out));
}

Result<bool> SessionRowWriter::update(std::string_view request_id, const SessionRowUpdate& update) {
    TRY_VOID(flush());
    State& s = *m_state;
    // The column names are this file's own; every value is bound. A row that holds every value
    // already is not counted as changed.
    std::string sql = "UPDATE proxy_request_logs SET ";
    std::string differs;
    int next = 4;
    const auto column = [&](std::string_view name) {
        const std::string param = "?" + std::to_string(next++);
        if (!differs.empty()) {
            sql += ", ";
            differs += " OR ";
        }
        sql += std::string(name) + " = " + param;
        differs += std::string(name) + " IS NOT " + param;
    };
    if (update.model) column("model");
    if (update.request_model) column("request_model");
    if (update.counts)
        for (std::string_view name : {"input_tokens", "output_tokens", "cache_read_tokens", "cache_creation_tokens"})
            column(name);
    if (update.cost)
        for (std::string_view name :
             {"input_cost_usd", "output_cost_usd", "cache_read_cost_usd", "cache_creation_cost_usd", "total_cost_usd"})
            column(name);
    if (update.latency_ms) column("latency_ms");
    if (update.first_token_ms) column("first_token_ms");
    if (update.created_at) column("created_at");
    if (differs.empty()) {
        skip();
        return false;
    }
    sql += " WHERE request_id = ?1 AND app_type = ?2 AND data_source = ?3 AND (" + differs + ")";
    const auto fail = [&](const SqlError& e) { return std::unexpected(rows_error(s.source, "更新", e)); };
    auto stmt = s.conn().prepare_cached(sql);
    if (!stmt) return fail(stmt.error());
    SqlResult<void> bound = stmt->bind_all(request_id, s.source.app_type, s.source.data_source);
    int at = 4;
    const auto put = [&](const auto& value) {
        if (bound) bound = stmt->bind(at++, value);
    };
    if (update.model) put(*update.model);
    if (update.request_model) put(*update.request_model);
    if (update.counts) {
        put(std::int64_t{update.counts->input});
        put(std::int64_t{update.counts->output});
        put(std::int64_t{update.counts->cache_read});
        put(std::int64_t{update.counts->cache_creation});
    }
    if (update.cost) {
        put(update.cost->input);
        put(update.cost->output);
        put(update.cost->cache_read);
        put(update.cost->cache_creation);
        put(update.cost->total);
    }
    if (update.latency_ms) put(*update.latency_ms);
    if (update.first_token_ms) put(*update.first_token_ms);
    if (update.created_at) put(*update.created_at);
    if (bound) bound = stmt->run();
    if (!bound) return fail(bound.error());
    const bool changed = s.conn().changes() > 0;
    bump(changed ? s.counts.imported : s.counts.skipped);
    return changed;
}

SessionRowCosts SessionRowWriter::costs(const std::string& model, const TokenCounts& counts,
                                        const CostDecimal& multiplier) {
    State& s = *m_state;
    const SessionRowPrices::Found& found = s.prices.lookup(s.conn(), s.source, model);
    if (!found.prices) return {};
    return session_row_costs(s.source, counts, *found.prices, multiplier);
}

std::optional<SessionRowCosts> SessionRowWriter::costs_if_priced(const std::string& model, const TokenCounts& counts,
                                                                 const CostDecimal& multiplier) {
    State& s = *m_state;
    const SessionRowPrices::Found& found = s.prices.lookup(s.conn(), s.source, model);
    if (!found.prices) return std::nullopt;
    return session_row_costs(s.source, counts, *found.prices, multiplier);
}

Connection& SessionRowWriter::connection_for_proxy_rows() { return m_state->conn(); }

Result<void> SessionRowWriter::save_cursor(const SessionCursorRow& cursor) {
    auto stmt = m_state->conn().prepare_cached(kCursorSql);
    SqlResult<void> done =
        stmt ? stmt->bind_all(cursor.key, cursor.last_modified, cursor.last_line_offset,
                              cursor.last_synced_at ? *cursor.last_synced_at : rows_now_secs(), cursor.last_byte_offset,
                              cursor.last_tail_fingerprint, cursor.parser_state)
             : std::unexpected(stmt.error());
    if (done) done = stmt->run();
    if (!done) return std::unexpected(db_error("更新同步状态失败: ", done.error()));
    return {};
}

Result<std::optional<SyncCursor>> SessionRowWriter::cursor(std::string_view key) {
    return load_sync_cursor(m_state->conn(), key);
}

Result<Connection*> SessionRowWriter::connection() {
    TRY_VOID(flush());
    return &m_state->conn();
}

Result<SessionSyncResult> SessionRowWriter::commit() {
    TRY_VOID(flush());
    State& s = *m_state;
    if (auto committed = s.tx.commit_sql(); !committed)
        return std::unexpected(s.source.commit_failure.empty()
                                   ? rows_error(s.source, "提交", committed.error())
                                   : rows_failure(s.source.commit_failure, committed.error()));
    if (s.hook) s.hook->ended(s.conn(), true);
    SessionSyncResult counts = std::move(s.counts);
    // The database is free again the moment the batch is in.
    m_state.reset();
    return counts;
}

} // namespace quvix::database
