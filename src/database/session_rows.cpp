/*
 * Writes the usage rows of one session source into `proxy_request_logs` as a single batch, holding
 * the database lock and one transaction from begin until commit or destruction. An added row is
 * first judged by the source's duplicate rule, then priced and held in memory; flush inserts the
 * held rows in groups and counts what became of them. Calls that read or change stored log rows
 * flush first, so they see the rows added before them. The shared state keeps the lock, the
 * transaction, the prepared inserts and the counts together, and a writer dropped without a commit
 * takes its batch back.
 */
#include "database/session_rows.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

namespace quvix::database {

namespace {

// Rows inserted by one statement: SQLite then opens the cursors of the table and its indexes
// once for them all instead of once a row. A batch's rest goes in eights, then one by one.
constexpr std::size_t kRowsPerInsert = 32;
// With 45 rows held, flush runs one insert of 32, one of 8 and five of a single row. Three fixed
// sizes mean at most three prepared statements per shape.
constexpr std::size_t kRowsPerSmallInsert = 8;

// The columns a row's insert fills, in the order of the statement's values.
constexpr std::string_view kRowColumns =
    "request_id, provider_id, app_type, model, request_model, input_tokens, output_tokens, cache_read_tokens, "
    "cache_creation_tokens, input_cost_usd, output_cost_usd, cache_read_cost_usd, cache_creation_cost_usd, "
    "total_cost_usd, latency_ms, first_token_ms, status_code, error_message, session_id, provider_type, "
    "is_streaming, cost_multiplier, created_at, data_source, input_token_semantics, pricing_model";

// A row's values: "#N" the row's own parameter N, "?N" one the statement's rows share, bound
// once a run (?1 the provider id, ?2 the app type, ?3 the data source, ?4 the cost multiplier,
// ?5 the input-token semantics). A full row gives each value it may carry; a plain row (the
// usual one: status 200, no error, its model the one asked for and priced under, the source's
// provider type, the statement's provider id) only what differs from row to row, so that a
// statement binds 15 values a row instead of 21.
constexpr int kSharedParams = 5;
// `params` is the step from one row's parameters to the next one's, so it must equal the highest
// "#N" in `values`. If it were smaller, neighbouring rows would share parameters.
struct RowShape {
    std::string_view values;
    int params; // of the row's own
};
// The entries follow kRowColumns one for one, and the numbers follow the bind order in
// insert_held. The literal 1 is is_streaming.
constexpr RowShape kFullRow{"#1, #2, ?2, #3, #4, #5, #6, #7, #8, #9, #10, #11, #12, #13, #14, #15, #16, #17, #18, "
                            "#19, 1, ?4, #20, ?3, ?5, #21",
                            21};
// "#2" stands twice because the requested model equals the model. The provider type takes the data
// source from ?3, and the error and the pricing model are NULL.
constexpr RowShape kPlainRow{"#1, ?1, ?2, #2, #2, #3, #4, #5, #6, #7, #8, #9, #10, #11, #12, #13, 200, NULL, #14, ?3, "
                             "1, ?4, #15, ?3, ?5, NULL",
                             15};

// Expands a shape into the VALUES list of a multi-row insert and turns "#N" into an absolute
// parameter number. "?N" is copied unchanged, so the rows share those five. OR IGNORE lets a row
// with a known id drop out without failing the others.
std::string session_rows_sql(const RowShape& shape, std::size_t rows) {
    std::string sql = "INSERT OR IGNORE INTO proxy_request_logs (" + std::string(kRowColumns) + ") VALUES ";
    const std::string_view row = shape.values;
    for (std::size_t r = 0; r < rows; ++r) {
        sql += r == 0 ? "(" : ", (";
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (row[i] != '#') {
                sql += row[i];
                continue;
            }
            // Reads the whole number after the "#", so that "#12" is twelve and not one followed
            // by a stray 2.
            std::size_t end = i + 1;
            int number = 0;
            while (end < row.size() && row[end] >= '0' && row[end] <= '9') number = number * 10 + (row[end++] - '0');
            sql += '?';
            // In the second plain row (r = 1), "#2" becomes 5 + 1 * 15 + 2 = ?22. insert_held
            // computes the same numbers when it binds, so the two formulas must stay equal.
            sql += std::to_string(kSharedParams + static_cast<int>(r) * shape.params + number);
            // Stops on the last digit, because the loop's own increment then moves past it.
            i = end - 1;
        }
        sql += ')';
    }
    return sql;
}

// On an empty table max() still returns one row, holding NULL, which flush reads as 0.
constexpr std::string_view kLastRowidSql = "SELECT max(rowid) FROM proxy_request_logs";
constexpr std::string_view kRowidOfSql = "SELECT rowid FROM proxy_request_logs WHERE request_id = ?1";
// What complete_unfinished reads of a stored row, and how it changes it.
constexpr std::string_view kStoredBriefSql = "SELECT COALESCE(data_source, 'proxy'), output_tokens, latency_ms, "
                                             "first_token_ms FROM proxy_request_logs WHERE request_id = ?1";
constexpr std::string_view kStoredTimingSql =
    "UPDATE proxy_request_logs SET latency_ms = ?1, first_token_ms = ?2 WHERE request_id = ?3";
constexpr std::string_view kStoredRemoveSql = "DELETE FROM proxy_request_logs WHERE request_id = ?1";
constexpr std::string_view kStoredCompleteSql =
    "UPDATE proxy_request_logs SET input_tokens = ?1, output_tokens = ?2, cache_read_tokens = ?3, "
    "cache_creation_tokens = ?4, input_cost_usd = ?5, output_cost_usd = ?6, cache_read_cost_usd = ?7, "
    "cache_creation_cost_usd = ?8, total_cost_usd = ?9, latency_ms = ?10, first_token_ms = ?11 WHERE request_id = ?12";
// Asks by id alone, whatever app or source wrote the row.
constexpr std::string_view kLoggedSql = "SELECT EXISTS(SELECT 1 FROM proxy_request_logs WHERE request_id = ?1)";
// OR IGNORE turns an entry the ledger has into a statement that changes nothing, and the change
// count then tells new from known.
constexpr std::string_view kLedgerAddSql = "INSERT OR IGNORE INTO session_usage_dedup (data_source, request_id, "
                                           "semantic_id, has_entry_id) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kLedgerByRequestSql =
    "SELECT EXISTS(SELECT 1 FROM session_usage_dedup WHERE data_source = ?1 AND request_id = ?2)";
constexpr std::string_view kLedgerBySemanticSql =
    "SELECT EXISTS(SELECT 1 FROM session_usage_dedup WHERE data_source = ?1 AND semantic_id = ?2)";
// Matches only ledger entries recorded without an id of their own. It is used for an entry that
// has one, so two entries with different ids and the same meaning both count.
constexpr std::string_view kLedgerByIdlessSemanticSql = "SELECT EXISTS(SELECT 1 FROM session_usage_dedup WHERE "
                                                        "data_source = ?1 AND semantic_id = ?2 AND has_entry_id = 0)";
constexpr std::string_view kCursorSql =
    "INSERT OR REPLACE INTO session_log_sync (file_path, last_modified, last_line_offset, last_synced_at, "
    "last_byte_offset, last_tail_fingerprint, parser_state) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// Fills timing just where latency is still 0, so a measured value is not overwritten.
constexpr std::string_view kFillTimingSql =
    "UPDATE proxy_request_logs SET latency_ms = ?2, first_token_ms = ?3 WHERE request_id = ?1 AND latency_ms = 0";
// stored() reads these columns by position, so a change of order here has to be made there too. A
// row without a requested model reports its model instead.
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
    // An empty prefix means the source gave no wording for this step, and the database's text
    // stands alone.
    return prefix.empty() ? db_error(e) : db_error(prefix, e);
}

AppError rows_error(const SessionRowSource& source, std::string_view action, const SqlError& e) {
    return db_error(std::string(action) + " " + std::string(source.app_type) + " 会话用量失败: ", e);
}

// A failure of a step the client may word itself (`own`), else as a session usage failure of
// its app.
AppError rows_error(const SessionRowSource& source, std::string_view own, std::string_view action, const SqlError& e) {
    return own.empty() ? rows_error(source, action, e) : db_error(own, e);
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The views point into `row`, so they are good only while it stays alive and in place. A missing
// cost becomes a null pointer, which is hold()'s sign to price the row. The values are positional
// and must follow the field order of SessionRowView.
SessionRowView view_of(const SessionRow& row) {
    return {row.request_id,
            row.provider_id,
            view_of(row.provider_type),
            row.model,
            view_of(row.request_model),
            view_of(row.pricing_model),
            row.counts,
            row.cost ? &*row.cost : nullptr,
            row.latency_ms,
            row.first_token_ms,
            row.status_code,
            view_of(row.error_message),
            view_of(row.session_id),
            row.created_at};
}

UsageEntry entry_of(const SessionRowSource& source, const SessionRowView& row) {
    return {source.app_type,       source.data_source,       row.model,
            row.created_at,        row.counts.input,         row.counts.output,
            row.counts.cache_read, row.counts.cache_creation};
}

// Runs a statement of one row and one integer column: whether it is not 0.
SqlResult<bool> rows_exists(Statement& stmt) {
    // Resets the statement once the answer is taken, so a cached look-up does not stay active on
    // the connection while the batch goes on writing.
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    const bool found = *row && stmt.integer_or_zero(0) != 0;
    stmt.reset();
    return found;
}

} // namespace

// ---- prices -------------------------------------------------------------------------------

std::optional<ModelPrices> SessionRowPrices::prices_of(Connection& conn, const std::string& name) {
    // A model without prices is cached as well, as an empty value, so an unknown name costs one
    // look-up instead of one per row. Prices changed in the table later are not seen through this
    // cache.
    auto it = m_prices.find(name);
    if (it == m_prices.end()) it = m_prices.emplace(name, lookup_model_prices(conn, name)).first;
    return it->second;
}

// Tries the full name first, then, if the source allows it, the part after the first colon. The
// result is kept even when neither has a price.
const SessionRowPrices::Found& SessionRowPrices::lookup(Connection& conn, const SessionRowSource& source,
                                                        const std::string& model) {
    // Kept per rule: a run prices one client's rows, but the cache does not assume it.
    const std::string key = (source.price_after_colon ? "1:" : "0:") + model;
    if (auto it = m_found.find(key); it != m_found.end()) return it->second;
    Found found{prices_of(conn, model), std::nullopt};
    // For "a:b" without a price of its own, "b" is tried; "a:" has nothing after the colon and
    // stays unpriced.
    if (!found.prices && source.price_after_colon)
        if (const auto colon = model.find(':'); colon != std::string::npos && colon + 1 < model.size()) {
            std::string tail = model.substr(colon + 1);
            found.prices = prices_of(conn, tail);
            // The shorter name is recorded only when it gave the price, so pricing_model stays
            // empty for a row priced under its own model.
            if (found.prices) found.pricing_model = std::move(tail);
        }
    return m_found.emplace(key, std::move(found)).first->second;
}

// The app type is passed on as a flag because apps differ in whether their input count already
// contains the cached tokens. The amounts leave as decimal text, which is also how they are bound
// to the insert.
SessionRowCosts session_row_costs(const SessionRowSource& source, const TokenCounts& counts, const ModelPrices& prices,
                                  const CostDecimal& multiplier) {
    const RequestCost cost =
        compute_request_cost(counts, prices, multiplier, app_counts_cache_in_input(source.app_type));
    return {cost.input.to_string(), cost.output.to_string(), cost.cache_read.to_string(),
            cost.cache_creation.to_string(), cost.total.to_string()};
}

// ---- the writer -----------------------------------------------------------------------------

struct SessionRowWriter::State {
    // The parameter `held` has the name of the member vector and is empty once moved from, so the
    // other initializers go through `lock`. That works because `lock` is declared first and
    // members are initialized in declaration order.
    State(DatabaseHandle::Lock held, const SessionRowSource& rows, SessionRowPrices& priced, SessionRowHook* told)
        : lock(std::move(held)), tx(lock.conn()), source(rows), prices(priced), hook(told), checks(lock.conn()) {
        this->held.reserve(kRowsPerInsert);
    }

    Connection& conn() { return lock.conn(); }

    // A row waiting for its insert, priced; the hash of its id, and whether it is plain (see
    // kPlainRow) but for its provider id.
    struct Held {
        SessionRowView row;
        std::size_t hash;
        bool plain;
    };

    // Whether a held row has the id. The rows held are few (a statement's worth): a scan of
    // their ids' hashes costs less than a set of the ids.
    bool holds(std::string_view request_id) const {
        // The hash is compared first, so the text comparison runs for a likely match and not for
        // each held row.
        const std::size_t hash = std::hash<std::string_view>{}(request_id);
        for (const Held& h : held)
            if (h.hash == hash && h.row.request_id == request_id) return true;
        return false;
    }
    // Whether the held row `at` has the id of one held before it from `from` on (only a
    // complete_unfinished source holds an id twice, and its rows have no hash).
    bool repeats(std::size_t from, std::size_t at) const {
        for (std::size_t i = from; i < at; ++i)
            if (held[i].row.request_id == held[at].row.request_id) return true;
        return false;
    }

    // Whether the row needs no look-up before it is held: the insert tells a new id from one
    // the log holds, and the proxy logged no row for the client that the row could repeat
    // (asked once a batch: the batch holds the database, and no importer writes proxy rows).
    // The rest go through admit, which also reports a failed look-up.
    bool insert_alone_decides(std::string_view request_id) {
        // A false answer is not a verdict on the row: it sends the row to admit, which checks it
        // in full. Only insert_decides sources can take the short way.
        if (source.dedup != SessionRowDedup::insert_decides) return false;
        if (!source.complete_unfinished && holds(request_id)) return false;
        if (proxy_rows < 0) {
            auto found = checks.proxy_rows_exist(source.app_type);
            if (!found) return false;
            proxy_rows = *found ? 1 : 0;
        }
        return proxy_rows == 0;
    }

    // Holds `row` for the next insert: taken from `owned` when given, else as it is (its texts
    // the client's). What the writer adds before the insert: the costs, priced unless the log
    // reported them, and the name they were priced under.
    void hold(const SessionRowView& row, SessionRow* owned) {
        // The number of rows held is also the row's place in `owned_rows` and `priced`. Both have
        // 32 places, so the caller must flush at 32 before another row is held.
        const std::size_t slot = held.size();
        SessionRowView view = row;
        if (owned) {
            // Moving a short string changes the address of its characters, so the view is taken
            // again from the row's new place instead of kept from before the move.
            owned_rows[slot] = std::move(*owned);
            view = view_of(owned_rows[slot]);
        }
        if (!view.cost) {
            // The row is priced with a multiplier of 1, while the source's cost multiplier is
            // stored in its own column. A model without a price gets default-constructed costs.
            const SessionRowPrices::Found& found = prices.lookup(conn(), source, std::string(view.model));
            priced[slot] = found.prices
                               ? session_row_costs(source, view.counts, *found.prices, CostDecimal::from_int(1))
                               : SessionRowCosts{};
            view.cost = &priced[slot];
            // This view points into the price cache, so the cache entry must stay until the row is
            // flushed.
            if (found.pricing_model) view.pricing_model = *found.pricing_model;
        }
        // A row is plain when the constants and shared values of kPlainRow would write exactly
        // what it carries. An optional that is empty counts as equal, since the full shape fills
        // in the same default. The provider id is compared later, in insert_held.
        const bool plain = view.status_code == 200 && !view.error_message &&
                           (!view.provider_type || *view.provider_type == source.data_source) &&
                           (!view.request_model || *view.request_model == view.model) && !view.pricing_model;
        const std::size_t hash = source.complete_unfinished ? 0 : std::hash<std::string_view>{}(view.request_id);
        held.push_back({view, hash, plain});
    }
    void clear_held() { held.clear(); }

    // The insert of `rows` held rows of a shape, prepared once a batch.
    Statement* insert_statement(bool plain, std::size_t rows, SqlError& error) {
        // Place 2 is the 32-row insert, 1 the 8-row one and 0 the single row. Another row count
        // would land in place 0 with the wrong statement, so flush must pass these three sizes
        // only.
        const std::size_t size = rows == kRowsPerInsert ? 2 : rows == kRowsPerSmallInsert ? 1 : 0;
        std::optional<Statement>& slot = inserts[plain ? 1 : 0][size];
        if (!slot) {
            auto prepared = conn().prepare(session_rows_sql(plain ? kPlainRow : kFullRow, rows));
            if (!prepared) {
                error = prepared.error();
                return nullptr;
            }
            slot.emplace(std::move(*prepared));
        }
        return &*slot;
    }

    // Declared first and therefore destroyed last: the statements, the checks and the transaction
    // all use its connection.
    DatabaseHandle::Lock lock;
    Transaction tx;
    // The source and the prices are kept by reference and the hook by pointer, so the caller has
    // to keep all three alive as long as the writer.
    const SessionRowSource& source;
    SessionRowPrices& prices;
    SessionRowHook* hook;
    UsageDuplicateChecks checks;
    std::vector<Held> held;
    // What held rows show: the rows the writer took (add), the costs it priced, by their place.
    std::array<SessionRow, kRowsPerInsert> owned_rows;
    std::array<SessionRowCosts, kRowsPerInsert> priced;
    // The inserts by shape (full, plain) and size (1, 8, 32 rows); dropped before the lock.
    std::array<std::array<std::optional<Statement>, 3>, 2> inserts;
    SessionSyncResult counts;
    std::vector<SessionRowFailed> failed;
    int proxy_rows = -1; // whether the proxy logged rows for the client; -1 not asked yet
};

SessionRowWriter::SessionRowWriter(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// Defaulted here, where State is complete. The moved-from writer has a null state, and its
// destructor then does nothing.
SessionRowWriter::SessionRowWriter(SessionRowWriter&&) noexcept = default;

// A state still present means the batch was not committed, so its rows, ledger entries and cursors
// are rolled back together. The hook hears `false` after the rollback, while the lock is still
// held.
SessionRowWriter::~SessionRowWriter() {
    if (!m_state) return;
    m_state->tx.rollback();
    if (m_state->hook) m_state->hook->ended(m_state->conn(), false);
}

// Waits for the database lock itself; the other overload takes a lock the caller already has.
Result<SessionRowWriter> SessionRowWriter::begin(DatabaseHandle& db, const SessionRowSource& source,
                                                 SessionRowPrices& prices, SessionRowHook* hook) {
    return begin(TRY(db.lock()), source, prices, hook);
}

// If the transaction cannot start, the state and its lock are dropped before a writer exists, so
// the hook is not told of an end.
Result<SessionRowWriter> SessionRowWriter::begin(DatabaseHandle::Lock lock, const SessionRowSource& source,
                                                 SessionRowPrices& prices, SessionRowHook* hook) {
    auto state = std::make_unique<State>(std::move(lock), source, prices, hook);
    if (auto begun = state->tx.begin_sql(); !begun)
        return std::unexpected(rows_error(source, source.begin_failure, "启动", begun.error()));
    return SessionRowWriter(std::move(state));
}

// Applies the source's duplicate rule and holds the row if it passes. `owned` is moved from only
// in that last step, so an earlier return leaves the caller's row whole.
Result<SessionRowOutcome> SessionRowWriter::admit(const SessionRowView& row, std::string_view semantic_id,
                                                  bool has_entry_id, SessionRow* owned) {
    State& s = *m_state;
    Connection& conn = s.conn();
    const SessionRowSource& source = s.source;
    const auto fail = [&](const SqlError& e) {
        return std::unexpected(rows_error(source, source.query_failure, "查询", e));
    };
    const auto ledger_fail = [&](const SqlError& e) { return std::unexpected(rows_failure(source.ledger_failure, e)); };
    const auto ledger_query_fail = [&](const SqlError& e) {
        return std::unexpected(
            rows_failure(source.ledger_query_failure.empty() ? source.ledger_failure : source.ledger_query_failure, e));
    };
    const auto skipped = [&] {
        bump(s.counts.skipped);
        return SessionRowOutcome::skipped;
    };
    // Whether the log has the id, counting the rows held for the next insert.
    const auto logged = [&]() -> Result<bool> {
        // A held row is not in the table yet, so asking the database alone would miss an id added
        // a moment ago.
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
        SqlResult<void> done =
            stmt ? stmt->bind_all(source.data_source, row.request_id, semantic_id, std::int64_t{has_entry_id ? 1 : 0})
                 : std::unexpected(stmt.error());
        if (done) done = stmt->run();
        if (!done) return ledger_fail(done.error());
        // Nothing changed means OR IGNORE met an existing entry.
        return conn.changes() > 0;
    };

    bool counts_imported = true;
    switch (source.dedup) {
    case SessionRowDedup::logged_or_proxy: {
        // Checked before the log, since request_log_entry_recorded can see just what has been
        // inserted.
        if (s.holds(row.request_id)) return skipped();
        if (TRY(s.checks.request_log_entry_recorded(row.request_id, entry_of(source, row)))) return skipped();
        break;
    }
    case SessionRowDedup::insert_decides: {
        if (source.complete_unfinished) {
            // A repeated id is settled once the insert of the rows held with it has run.
            if (TRY(s.checks.proxy_rows_exist(source.app_type))) {
                // An earlier row with the same id may still be held. Flushing puts it in the log,
                // where settle_stored can find it and compare the two.
                TRY_VOID(flush());
                SessionRowCosts own_cost;
                if (!row.cost) own_cost = costs(std::string(row.model), row.counts, CostDecimal::from_int(1));
                // An empty result means the log has no row of this id, and the entry goes on to
                // the proxy check. Otherwise settle_stored has already counted the outcome.
                if (auto settled = TRY(settle_stored(row, row.cost ? *row.cost : own_cost))) return *settled;
            }
        } else if (s.holds(row.request_id)) {
            // Its insert would pass it over all the same.
            return skipped();
        }
        // Catches a request the proxy logged under another id, which the insert could not
        // recognize by its key.
        if (TRY(s.checks.proxy_row_duplicates_entry(entry_of(source, row)))) return skipped();
        break;
    }
    case SessionRowDedup::logged:
        if (TRY(logged())) return source.refresh_known ? SessionRowOutcome::known : skipped();
        break;
    case SessionRowDedup::ledger:
        // Adding and testing are one step here: the entry is either new to the ledger or was there
        // before. `known` is returned without being counted, which leaves the caller to refresh
        // the row through update.
        if (!TRY(ledger_add())) {
            if (source.refresh_known) return SessionRowOutcome::known;
            return skipped();
        }
        break;
    case SessionRowDedup::ledger_semantic:
        // The same request id always repeats. Beyond that, an entry without its own id repeats on
        // an equal semantic id, while one with an id repeats only against an entry that had none.
        if (TRY(ledger_has(kLedgerByRequestSql, row.request_id))) return skipped();
        if (TRY(ledger_has(has_entry_id ? kLedgerByIdlessSemanticSql : kLedgerBySemanticSql, semantic_id)))
            return skipped();
        (void)TRY(ledger_add());
        // The entry joins the ledger in either case. If the log already has the row, it is counted
        // as skipped and not held.
        counts_imported = !TRY(logged());
        break;
    }

    if (!counts_imported) return skipped();
    // The insert passes over a row whose id the log has already (a ledger counts it new all
    // the same), each row of a statement on its own.
    s.hold(row, owned);
    // This is the verdict before the insert. For an insert_decides source, flush may still count
    // the row as skipped.
    return SessionRowOutcome::imported;
}

// Copies the row so that the writer can own its texts until the flush.
Result<SessionRowOutcome> SessionRowWriter::add(const SessionRow& row) { return add(SessionRow(row)); }

// Takes the short way when the insert alone settles duplicates, else goes through admit. A row
// without a semantic id uses its request id as one.
Result<SessionRowOutcome> SessionRowWriter::add(SessionRow&& row) {
    State& s = *m_state;
    if (s.insert_alone_decides(row.request_id)) {
        s.hold(view_of(row), &row);
        if (s.held.size() >= kRowsPerInsert) TRY_VOID(flush());
        return SessionRowOutcome::imported;
    }
    // Taken by admit only once it holds the row: a failure still has its id.
    return added(admit(view_of(row), row.semantic_id ? *row.semantic_id : row.request_id, row.has_entry_id, &row),
                 row.request_id);
}

// Keeps views and no copies, so the texts must stay in place until the row is flushed, which may
// be up to 32 rows later. The request id doubles as the semantic id, and the entry counts as
// having its own id.
Result<SessionRowOutcome> SessionRowWriter::add_borrowed(const SessionRowView& row) {
    State& s = *m_state;
    if (s.insert_alone_decides(row.request_id)) {
        s.hold(row, nullptr);
        if (s.held.size() >= kRowsPerInsert) TRY_VOID(flush());
        return SessionRowOutcome::imported;
    }
    return added(admit(row, row.request_id, true, nullptr), row.request_id);
}

// Turns a failed look-up into a skipped row when the source asks for that, and keeps the id and
// error for failed_rows. Without a live transaction the error is returned, because the rows before
// it are gone too.
Result<SessionRowOutcome> SessionRowWriter::added(Result<SessionRowOutcome> admitted, std::string_view request_id) {
    State& s = *m_state;
    if (!admitted) {
        // Passed over alone, as long as the transaction lives on.
        if (s.source.on_failure != SessionRowFailure::skip_row || !s.conn().in_transaction())
            return std::unexpected(admitted.error());
        s.failed.push_back({std::string(request_id), admitted.error()});
        bump(s.counts.skipped);
        return SessionRowOutcome::skipped;
    }
    // Empties the fixed places before they run out. If the flush fails, its error is returned in
    // place of this row's outcome.
    if (s.held.size() >= kRowsPerInsert) TRY_VOID(flush());
    return *admitted;
}

// Inserts `rows` held rows starting at `from` with one statement. It counts nothing; the caller
// does that right after, from the connection's change count.
SqlResult<void> SessionRowWriter::insert_held(std::size_t from, std::size_t rows) {
    State& s = *m_state;
    const SessionRowSource& source = s.source;
    const std::string_view provider_id = s.held[from].row.provider_id;
    // The plain shape shares one provider id, so one differing id or one row that is not plain
    // sends the whole group through the full shape.
    bool plain = true;
    for (std::size_t r = 0; r < rows && plain; ++r)
        plain = s.held[from + r].plain && s.held[from + r].row.provider_id == provider_id;
    SqlError error;
    Statement* stmt = s.insert_statement(plain, rows, error);
    if (!stmt) return std::unexpected(error);
    // Texts are bound without a copy: the held rows outlive the statement's run, and the
    // statement's bindings are cleared as it is reset.
    using Text = BorrowedText;
    const auto maybe = [](const std::optional<std::string_view>& t) {
        return t ? std::optional<Text>(Text{*t}) : std::nullopt;
    };
    SqlResult<void> bound;
    // After the first failed bind the rest do nothing, so `bound` ends with that first error.
    const auto put = [&](int i, const auto& value) {
        if (bound) bound = stmt->bind(i, value);
    };
    // The full shape does not name ?1, yet binding it is accepted: SQLite numbers parameters up to
    // the highest one used.
    put(1, Text{provider_id});
    put(2, Text{source.app_type});
    put(3, Text{source.data_source});
    put(4, Text{source.cost_multiplier});
    put(5, source.input_token_semantics);
    // Each row's values in the order of its shape's parameters.
    for (std::size_t r = 0; r < rows && bound && plain; ++r) {
        const SessionRowView& row = s.held[from + r].row;
        const SessionRowCosts& cost = *row.cost;
        // The row's parameters start after the shared five and the rows before it: for r = 2 that
        // is 5 + 2 * 15 = 35, so its first value is ?36.
        const int b = kSharedParams + static_cast<int>(r) * kPlainRow.params;
        put(b + 1, Text{row.request_id});
        put(b + 2, Text{row.model});
        put(b + 3, std::int64_t{row.counts.input});
        put(b + 4, std::int64_t{row.counts.output});
        put(b + 5, std::int64_t{row.counts.cache_read});
        put(b + 6, std::int64_t{row.counts.cache_creation});
        put(b + 7, Text{cost.input});
        put(b + 8, Text{cost.output});
        put(b + 9, Text{cost.cache_read});
        put(b + 10, Text{cost.cache_creation});
        put(b + 11, Text{cost.total});
        put(b + 12, row.latency_ms);
        put(b + 13, row.first_token_ms);
        put(b + 14, maybe(row.session_id));
        put(b + 15, row.created_at);
    }
    for (std::size_t r = 0; r < rows && bound && !plain; ++r) {
        const SessionRowView& row = s.held[from + r].row;
        const SessionRowCosts& cost = *row.cost;
        // The step is 21 here, so the third row starts at 5 + 2 * 21 = 47 and its first value is
        // ?48.
        const int b = kSharedParams + static_cast<int>(r) * kFullRow.params;
        put(b + 1, Text{row.request_id});
        put(b + 2, Text{row.provider_id});
        put(b + 3, Text{row.model});
        // The same default that lets a row count as plain, so a row stores the same requested
        // model in whichever shape it is written.
        put(b + 4, Text{row.request_model ? *row.request_model : row.model});
        put(b + 5, std::int64_t{row.counts.input});
        put(b + 6, std::int64_t{row.counts.output});
        put(b + 7, std::int64_t{row.counts.cache_read});
        put(b + 8, std::int64_t{row.counts.cache_creation});
        put(b + 9, Text{cost.input});
        put(b + 10, Text{cost.output});
        put(b + 11, Text{cost.cache_read});
        put(b + 12, Text{cost.cache_creation});
        put(b + 13, Text{cost.total});
        put(b + 14, row.latency_ms);
        put(b + 15, row.first_token_ms);
        put(b + 16, row.status_code);
        put(b + 17, maybe(row.error_message));
        put(b + 18, maybe(row.session_id));
        put(b + 19, Text{row.provider_type ? *row.provider_type : source.data_source});
        put(b + 20, row.created_at);
        put(b + 21, maybe(row.pricing_model));
    }
    if (bound) bound = stmt->run();
    // Also runs after a failure, because flush may use the same statement again, and it lets go of
    // the borrowed texts.
    stmt->reset();
    return bound;
}

// Finds out which rows of the insert just run really went in, and counts each one. `last` is the
// highest rowid before that insert and matters only for groups of several rows.
Result<void> SessionRowWriter::settle_held(std::size_t from, std::size_t rows, std::int64_t last) {
    State& s = *m_state;
    Connection& conn = s.conn();
    // Must be read before anything else writes: the settling below may run updates that replace
    // this number.
    const std::int64_t added = conn.changes();
    const bool skip_rows = s.source.on_failure == SessionRowFailure::skip_row;
    const bool tell = s.hook && s.hook->told_of_rows();
    // If all rows went in and the hook wants no notice, the group is counted at once without a
    // look-up per row.
    if (added == static_cast<std::int64_t>(rows) && !tell) {
        bump(s.counts.imported, rows);
        return {};
    }
    const auto passed_over = [&](const SessionRowView& row, AppError error) -> Result<void> {
        if (!skip_rows || !conn.in_transaction()) return std::unexpected(std::move(error));
        s.failed.push_back({std::string(row.request_id), std::move(error)});
        bump(s.counts.skipped);
        return {};
    };
    for (std::size_t r = 0; r < rows; ++r) {
        const SessionRowView& row = s.held[from + r].row;
        // The rows a statement added are those given rowids past the table's last; of an id
        // held twice (complete_unfinished) only the first could be.
        bool inserted = added == static_cast<std::int64_t>(rows);
        // If the table ended at rowid 100 and 6 of 8 rows were added, the new ones have rowids
        // above 100; a row found at 57 was there before. A single row needs no look-up, as the
        // change count already decides it.
        if (!inserted && added > 0 && rows > 1 && !s.repeats(from, from + r)) {
            auto stmt = conn.prepare_cached(kRowidOfSql);
            SqlResult<void> bound = stmt ? stmt->bind(1, row.request_id) : std::unexpected(stmt.error());
            SqlResult<bool> found = bound ? stmt->step() : SqlResult<bool>(std::unexpected(bound.error()));
            if (!found) return std::unexpected(rows_error(s.source, s.source.query_failure, "查询", found.error()));
            inserted = *found && stmt->integer_or_zero(0) > last;
            stmt->reset();
        }
        // The id was taken, so the stored row may be an unfinished version of this one.
        // settle_stored counts what it does; an empty result leaves the counting to this loop.
        if (!inserted && s.source.complete_unfinished) {
            auto settled = settle_stored(row, *row.cost);
            if (!settled) {
                TRY_VOID(passed_over(row, settled.error()));
            } else if (!*settled) {
                bump(s.counts.skipped);
            }
            continue;
        }
        if (!inserted) {
            bump(s.counts.skipped);
            continue;
        }
        if (tell) {
            auto similar = s.hook->inserted(conn, row);
            if (!similar) {
                TRY_VOID(passed_over(row, similar.error()));
                continue;
            }
            // Such a row counts twice over: as a suspected duplicate here and as imported below.
            if (*similar) bump(s.counts.suspected_duplicates);
        }
        bump(s.counts.imported);
    }
    return {};
}

// Inserts what is held, in groups of the largest size that fits, and settles each group before the
// next one runs. With nothing held it does nothing.
Result<void> SessionRowWriter::flush() {
    State& s = *m_state;
    // Whatever happens, the held rows are settled: in, passed over, or gone with the failure.
    struct Cleared {
        // Clears the list on every return path, so a failed flush does not leave rows behind that
        // a later one would insert again.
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
        // Only insert_decides sources need to tell new rows from old ones afterwards, and a single
        // row is told by the change count.
        if (decides && rows > 1) {
            auto stmt = s.conn().prepare_cached(kLastRowidSql);
            SqlResult<bool> found = stmt ? stmt->step() : SqlResult<bool>(std::unexpected(stmt.error()));
            if (!found) return std::unexpected(rows_error(source, source.query_failure, "查询", found.error()));
            last = *found ? stmt->integer_or_zero(0) : 0;
            stmt->reset();
            // A table whose rowids reached the top gives new rows free rowids anywhere below it.
            if (last > std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(rows)) rows = 1;
        }
        auto inserted = insert_held(from, rows);
        if (inserted) {
            // Has to follow the insert directly, since settle_held reads the number of rows that
            // statement changed.
            TRY_VOID(settle(from, rows, last));
            from += rows;
            continue;
        }
        // A statement that fails takes back only its own rows: those of a source that passes
        // over a failed row go again one by one, to tell which of them failed.
        if (!skip_rows || !s.conn().in_transaction())
            return std::unexpected(rows_failure(source.insert_failure, inserted.error()));
        for (std::size_t r = 0; r < rows; ++r) {
            // A group of one has already been tried, so its failure is reused. Rows of a larger
            // group run again alone, and those that work are settled as usual.
            auto one = rows == 1 ? std::move(inserted) : insert_held(from + r, 1);
            if (one) {
                TRY_VOID(settle(from + r, 1, last));
                continue;
            }
            // SQLite itself rolls back the transaction on some errors, such as a full disk. The
            // rows before this one are then lost as well, so going on would report a batch that no
            // longer exists.
            if (!s.conn().in_transaction()) return std::unexpected(rows_failure(source.insert_failure, one.error()));
            s.failed.push_back(
                {std::string(s.held[from + r].row.request_id), rows_failure(source.insert_failure, one.error())});
            bump(s.counts.skipped);
        }
        from += rows;
    }
    return {};
}

// Compares a row with the stored one of the same id and keeps the fuller of the two. It returns
// empty when there is no such row; otherwise it counts the outcome itself, so callers must not
// count again.
Result<std::optional<SessionRowOutcome>> SessionRowWriter::settle_stored(const SessionRowView& row,
                                                                         const SessionRowCosts& cost) {
    State& s = *m_state;
    Connection& conn = s.conn();
    const SessionRowSource& source = s.source;
    // Each step's failure in the client's wording, or the writer's.
    const auto fail = [&](std::string_view own, std::string_view action, const SqlError& e) {
        return std::unexpected(rows_error(source, own, action, e));
    };
    const auto query_fail = [&](const SqlError& e) { return fail(source.query_failure, "查询", e); };
    auto stmt = conn.prepare_cached(kStoredBriefSql);
    if (!stmt) return query_fail(stmt.error());
    if (auto b = stmt->bind(1, row.request_id); !b) return query_fail(b.error());
    auto found = stmt->step();
    if (!found) return query_fail(found.error());
    if (!*found) return std::optional<SessionRowOutcome>();
    // The values are copied out before the reset below, which ends the row they are read from.
    const std::string stored_source = stmt->text_or_empty(0);
    const std::int64_t stored_output = stmt->integer_or_zero(1);
    const std::int64_t stored_latency = stmt->integer_or_zero(2);
    const std::optional<std::int64_t> stored_first =
        stmt->is_null(3) ? std::nullopt : std::optional<std::int64_t>(stmt->integer_or_zero(3));
    stmt->reset();
    const auto counted = [&](SessionRowOutcome outcome) {
        bump(outcome == SessionRowOutcome::imported ? s.counts.imported : s.counts.skipped);
        return std::optional<SessionRowOutcome>(outcome);
    };
    // The row belongs to another source, so it is left untouched.
    if (stored_source != source.data_source) return counted(SessionRowOutcome::skipped);
    // The longer latency wins, while a stored first-token time is kept and only a missing one is
    // filled in.
    const std::int64_t latency = std::max(stored_latency, row.latency_ms);
    const std::optional<std::int64_t> first = stored_first ? stored_first : row.first_token_ms;
    // Equal output means the stored row is as complete as this one, so only its timing can
    // improve. Stored output 50 and latency 300 against 50 and 450 updates the latency to 450 and
    // counts as imported.
    if (stored_output >= std::int64_t{row.counts.output}) {
        if (latency == stored_latency && first.has_value() == stored_first.has_value())
            return counted(SessionRowOutcome::skipped);
        auto timed = conn.prepare_cached(kStoredTimingSql);
        SqlResult<void> done = timed ? timed->bind_all(latency, first, row.request_id) : std::unexpected(timed.error());
        if (done) done = timed->run();
        if (!done) return fail(source.timing_failure, "更新", done.error());
        return counted(SessionRowOutcome::imported);
    }
    // The stored row was written while its response was unfinished.
    if (TRY(s.checks.proxy_row_duplicates_entry(entry_of(source, row)))) {
        // The finished counts match a request the proxy logged, so completing the row would count
        // that request twice. It is deleted instead, and the change to the log counts as imported.
        auto removed = conn.prepare_cached(kStoredRemoveSql);
        SqlResult<void> done = removed ? removed->bind(1, row.request_id) : std::unexpected(removed.error());
        if (done) done = removed->run();
        if (!done) return fail(source.remove_failure, "删除", done.error());
        return counted(SessionRowOutcome::imported);
    }
    // Writes tokens, costs and timing. The model, session and creation time stay as first stored.
    auto completed = conn.prepare_cached(kStoredCompleteSql);
    SqlResult<void> done =
        completed ? completed->bind_all(std::int64_t{row.counts.input}, std::int64_t{row.counts.output},
                                        std::int64_t{row.counts.cache_read}, std::int64_t{row.counts.cache_creation},
                                        cost.input, cost.output, cost.cache_read, cost.cache_creation, cost.total,
                                        latency, first, row.request_id)
                  : std::unexpected(completed.error());
    if (done) done = completed->run();
    if (!done) return fail(source.complete_failure, "补全", done.error());
    return counted(SessionRowOutcome::imported);
}

// Rows still held are not in these numbers until a flush. The reference ends with the commit,
// which destroys the state, so it must not be used after that.
const SessionSyncResult& SessionRowWriter::counts() const { return m_state->counts; }

// False for a committed or moved-from writer, whose state is null.
bool SessionRowWriter::open() const { return m_state && m_state->tx.open(); }

bool SessionRowWriter::in_transaction() const { return m_state && m_state->lock.conn().in_transaction(); }

// Drops the batch and starts a new one under the same lock, so no other user of the handle gets in
// between. The price cache and the answer about proxy rows are kept.
Result<void> SessionRowWriter::roll_back() {
    State& s = *m_state;
    // Held rows belong to the abandoned batch; left in place, they would be inserted into the new
    // one.
    s.clear_held();
    for (auto& shape : s.inserts)
        for (std::optional<Statement>& stmt : shape)
            if (stmt) stmt->reset();
    s.tx.rollback();
    if (s.hook) s.hook->ended(s.conn(), false);
    // The counts described rows that the rollback has just removed.
    s.counts = SessionSyncResult{};
    s.failed.clear();
    if (auto begun = s.tx.begin_sql(); !begun)
        return std::unexpected(rows_error(s.source, s.source.begin_failure, "启动", begun.error()));
    return {};
}

void SessionRowWriter::skip() { bump(m_state->counts.skipped); }

// Looks up the ledger alone, under the source's own name. No flush is needed, because admit writes
// ledger entries at once and holds back only log rows.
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

// The id has to belong to this app and this source; a row of that id from elsewhere reads as
// absent.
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
    // Reports the first column that could not be read, so a damaged row becomes an error and not a
    // row of defaults.
    for (const SqlError* e : {model ? nullptr : &model.error(), request_model ? nullptr : &request_model.error(),
                              multiplier ? nullptr : &multiplier.error(), latency ? nullptr : &latency.error(),
                              first ? nullptr : &first.error(), created ? nullptr : &created.error()})
        if (e != nullptr) return fail(*e);
    // Token counts are read leniently, unlike the columns above: NULL and negative numbers become
    // 0.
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

// Builds an UPDATE from the fields that are set. With a model and a latency it sets `model = ?4,
// latency_ms = ?5` and requires that one of them differs. Parameters 1 to 3 pick the row by id,
// app and source.
Result<bool> SessionRowWriter::update(std::string_view request_id, const SessionRowUpdate& update) {
    TRY_VOID(flush());
    State& s = *m_state;
    // The column names are this file's own; every value is bound. A row that holds every value
    // already is not counted as changed.
    std::string sql = "UPDATE proxy_request_logs SET ";
    std::string differs;
    int next = 4;
    // Uses one parameter for both the assignment and the comparison. IS NOT also compares NULL, so
    // a column that was empty counts as different from a value.
    const auto column = [&](std::string_view name) {
        const std::string param = "?" + std::to_string(next++);
        if (!differs.empty()) {
            sql += ", ";
            differs += " OR ";
        }
        sql += std::string(name) + " = " + param;
        differs += std::string(name) + " IS NOT " + param;
    };
    // The order of these calls gives out the parameter numbers, so the binds further down must go
    // through the fields in the same order.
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
    // An update without fields would make invalid SQL, so it counts as a skip.
    if (differs.empty()) {
        skip();
        return false;
    }
    sql += " WHERE request_id = ?1 AND app_type = ?2 AND data_source = ?3 AND (" + differs + ")";
    const auto fail = [&](const SqlError& e) { return std::unexpected(rows_error(s.source, "更新", e)); };
    // The text depends only on which fields are set and holds no values, so updates of the same
    // kind can share a cached statement.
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
    // No change means either that no such row exists or that it already held every value; the two
    // are not told apart.
    const bool changed = s.conn().changes() > 0;
    bump(changed ? s.counts.imported : s.counts.skipped);
    return changed;
}

// Uses the batch's price cache and the colon rule. A model without a price gives default costs;
// costs_if_priced is the one to call when that case must be told apart.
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

Connection& SessionRowWriter::conn() { return m_state->conn(); }

// Looks the name up directly, so neither the cache nor the part after a colon comes into play.
std::optional<ModelPrices> SessionRowWriter::model_prices(std::string_view model) {
    return lookup_model_prices(conn(), model);
}

Result<bool> SessionRowWriter::grok_takeover_active_near(std::int64_t created_at) {
    // The qualified name is needed, since the member function hides the free one.
    return database::grok_takeover_active_near(conn(), created_at);
}

// The cursor is written in the batch's transaction, so it commits or rolls back together with the
// rows it accounts for. Held rows need no flush here, as commit inserts them before it ends the
// transaction.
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

// Reads through the batch's own connection, so a cursor saved earlier in the batch is seen before
// it is committed.
Result<std::optional<SyncCursor>> SessionRowWriter::cursor(std::string_view key) {
    return load_sync_cursor(m_state->conn(), key);
}

// Flushes first, because the row may still be held and the UPDATE would then find nothing. The
// change is not counted.
Result<void> SessionRowWriter::fill_timing(std::string_view request_id, std::int64_t latency_ms,
                                           std::optional<std::int64_t> first_token_ms) {
    TRY_VOID(flush());
    auto stmt = m_state->conn().prepare_cached(kFillTimingSql);
    SqlResult<void> done =
        stmt ? stmt->bind_all(request_id, latency_ms, first_token_ms) : std::unexpected(stmt.error());
    if (done) done = stmt->run();
    if (!done) return std::unexpected(db_error(done.error()));
    return {};
}

// Rows added earlier are inserted before the savepoint opens; held past that point, they would be
// undone by a rollback to it.
Result<std::unique_ptr<Savepoint>> SessionRowWriter::savepoint(std::string_view name) {
    TRY_VOID(flush());
    return std::make_unique<Savepoint>(m_state->conn(), name);
}

// Inserts the rest, commits and hands out the counts. After a failure the state stays, so the
// destructor rolls back unless the caller does so first.
Result<SessionSyncResult> SessionRowWriter::commit() {
    TRY_VOID(flush());
    State& s = *m_state;
    if (auto committed = s.tx.commit_sql(); !committed)
        return std::unexpected(rows_error(s.source, s.source.commit_failure, "提交", committed.error()));
    if (s.hook) s.hook->ended(s.conn(), true);
    // The counts are moved out before the state that holds them is destroyed. From here on the
    // writer is closed, and its destructor has nothing to undo.
    SessionSyncResult counts = std::move(s.counts);
    // The database is free again the moment the batch is in.
    m_state.reset();
    return counts;
}

} // namespace quvix::database
