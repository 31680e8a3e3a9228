// The roll-up's tables and triggers, the SQL of a row's figures, and the day sums built on
// demand from hours and quarters.

#include "database/usage_rollup_parts.h"

#include <algorithm>

#include <fmt/format.h>

#include "database/database.h"

namespace quvix::database::rollup_detail {

namespace {

// Bumped whenever the tables' meaning changes: a database summed by another layout starts over.
constexpr std::int64_t kRollupLayout = 7;

} // namespace

// Number of the 900-second quarter holding x, rounded down for negative times as well. SQLite's %
// keeps the sign of its left side, so the remainder is lifted by 900 and reduced again before it
// is taken off. For x = 1000 the remainder is 100 and the quarter 1; for x = -1 it is 899, which
// gives -900 / 900 = -1, where a plain -1 / 900 would give 0 and join two quarters.
std::string quarter_sql(std::string_view x) { return fmt::format("(({0}) - ((({0}) % 900) + 900) % 900) / 900", x); }

Result<void> rollup_exec(Connection& conn, const std::string& sql) {
    if (auto r = conn.exec(sql); !r) return std::unexpected(db_error(r.error()));
    return {};
}

// Drops whatever roll-up is there and lays down an empty one, so earlier sums are lost and have to
// be made again from the raw rows. No savepoint is opened here: whether a failure midway undoes
// the earlier statements depends on the caller's transaction.
Result<void> rollup_create(Connection& conn) {
    for (const char* t :
         {"usage_rollup_quarters", "usage_rollup_hours", "usage_rollup_days", "usage_rollup_app_quarters",
          "usage_rollup_app_hours", "usage_rollup_app_days", "usage_rollup_app_minutes", "usage_rollup_day_spans",
          "usage_rollup_dirty", "usage_rollup_state", kKeysTable})
        TRY_VOID(rollup_exec(conn, fmt::format("DROP TABLE IF EXISTS {}", t)));
    // The triggers hang on proxy_request_logs, which stays, so dropping the roll-up's tables does
    // not remove them. Left in place they would make the CREATE TRIGGER statements below fail.
    TRY_VOID(rollup_exec(conn, "DROP TRIGGER IF EXISTS usage_rollup_row_deleted"));
    TRY_VOID(rollup_exec(conn, "DROP TRIGGER IF EXISTS usage_rollup_row_updated"));
    for (const char* fam : kFamilies) {
        // With the time number first in the key and no rowid, a table is stored in time order and
        // a range of quarters is read as one contiguous stretch. The hours follow the same
        // pattern.
        TRY_VOID(rollup_exec(conn, fmt::format("CREATE TABLE {}quarters (q INTEGER NOT NULL, {}, {}, PRIMARY KEY (q, "
                                               "k)) WITHOUT ROWID",
                                               fam, kKeyColumns, kFigureColumns)));
        TRY_VOID(rollup_exec(conn, fmt::format("CREATE TABLE {}hours (h INTEGER NOT NULL, {}, {}, PRIMARY KEY (h, "
                                               "k)) WITHOUT ROWID",
                                               fam, kKeyColumns, kFigureColumns)));
        // A day is kept by its half-open span of quarters, not by a day number, so days of any
        // length fit: 96 quarters for 24 hours, 92 for 23.
        TRY_VOID(rollup_exec(conn, fmt::format("CREATE TABLE {}days (from_q INTEGER NOT NULL, to_q INTEGER NOT NULL, "
                                               "{}, {}, PRIMARY KEY (from_q, k)) WITHOUT ROWID",
                                               fam, kKeyColumns, kFigureColumns)));
    }
    // Per-app minutes narrow the raw rows read at a range's edges.
    TRY_VOID(rollup_exec(conn, fmt::format("CREATE TABLE usage_rollup_app_minutes (m INTEGER NOT NULL, {}, {}, PRIMARY "
                                           "KEY (m, k)) WITHOUT ROWID",
                                           kKeyColumns, kFigureColumns)));
    // Gives each combination of app, provider, model key and twin class one number k, which the
    // sum tables store in place of the texts. The UNIQUE constraint keeps a combination from
    // getting two numbers, which would split its sums.
    TRY_VOID(rollup_exec(conn, fmt::format("CREATE TABLE {} (k INTEGER PRIMARY KEY, app_type TEXT NOT NULL, "
                                           "provider_id TEXT NOT NULL, model_key TEXT NOT NULL, twin_class INTEGER NOT "
                                           "NULL, UNIQUE (app_type, provider_id, model_key, twin_class))",
                                           kKeysTable)));
    // One row for each day already built. A day without requests leaves nothing in the days
    // tables, so this row is what tells a built but empty day from one not built yet.
    TRY_VOID(
        rollup_exec(conn, "CREATE TABLE usage_rollup_day_spans (from_q INTEGER PRIMARY KEY, to_q INTEGER NOT NULL)"));
    TRY_VOID(rollup_exec(conn, "CREATE TABLE usage_rollup_dirty (q INTEGER PRIMARY KEY)"));
    // The CHECK holds the table to a single row, which the delete trigger and rollup_ready rely
    // on.
    TRY_VOID(rollup_exec(conn, "CREATE TABLE usage_rollup_state (id INTEGER PRIMARY KEY CHECK (id = 1), watermark "
                               "INTEGER NOT NULL, layout INTEGER NOT NULL)"));
    // The layout number stored here is what rollup_ready later compares with kRollupLayout.
    TRY_VOID(rollup_exec(conn, fmt::format("INSERT INTO usage_rollup_state (id, watermark, layout) VALUES (1, {}, {})",
                                           kTimeMin, kRollupLayout)));
    // A changed or removed row dirties its quarter and the quarters of its twin window; a
    // removed last row lowers the watermark so that a reused rowid is still seen as new.
    const auto marks = [](std::string_view row) {
        // A proxy row can change the twin class of session rows up to 600 seconds away, hence the
        // two outer marks. As 600 is less than a quarter's 900, the three marks reach every
        // quarter the window touches: a row at 1300 marks 700, 1300 and 1900, quarters 0, 1 and 2.
        // Marks often coincide or are there already, which OR IGNORE passes over.
        return fmt::format("INSERT OR IGNORE INTO usage_rollup_dirty (q) VALUES ({}), ({}), ({});",
                           quarter_sql(fmt::format("{}.created_at - 600", row)),
                           quarter_sql(fmt::format("{}.created_at", row)),
                           quarter_sql(fmt::format("{}.created_at + 600", row)));
    };
    // The trigger runs after the delete, so MAX(rowid) no longer sees the row. With the watermark
    // at 50, deleting row 50 lowers it to the highest rowid left, or to 0 for an empty log;
    // deleting row 20 leaves it alone.
    TRY_VOID(rollup_exec(conn, fmt::format("CREATE TRIGGER usage_rollup_row_deleted AFTER DELETE ON proxy_request_logs "
                                           "BEGIN {} UPDATE usage_rollup_state SET watermark = (SELECT "
                                           "COALESCE(MAX(rowid), 0) FROM proxy_request_logs) WHERE watermark > (SELECT "
                                           "COALESCE(MAX(rowid), 0) FROM proxy_request_logs); END",
                                           marks("OLD"))));
    // An update may move a row in time, so both the quarters it left and those it entered are
    // marked.
    TRY_VOID(rollup_exec(conn, fmt::format("CREATE TRIGGER usage_rollup_row_updated AFTER UPDATE ON proxy_request_logs "
                                           "BEGIN {} {} END",
                                           marks("OLD"), marks("NEW"))));
    return {};
}

// Whether the roll-up's triggers and state table exist and were made with the current layout.
// False is an ordinary answer, not an error. Without the triggers, changes to old rows would go
// unmarked, so a missing one counts as not ready.
Result<bool> rollup_ready(Connection& conn) {
    auto stmt = conn.prepare("SELECT (SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                             "('usage_rollup_row_deleted', 'usage_rollup_row_updated')), (SELECT COUNT(*) FROM "
                             "sqlite_master WHERE type = 'table' AND name = 'usage_rollup_state')");
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (stmt->integer_or_zero(0) != 2 || stmt->integer_or_zero(1) != 1) return false;
    // Read in a second statement because preparing it fails when the state table does not exist,
    // and the check above has ruled that out.
    auto layout = conn.prepare("SELECT layout FROM usage_rollup_state WHERE id = 1");
    if (!layout) return std::unexpected(db_error(layout.error()));
    auto lrow = layout->step();
    if (!lrow) return std::unexpected(db_error(lrow.error()));
    return *lrow && layout->integer_or_zero(0) == kRollupLayout;
}

// Sorts a row by which twin rules would leave it out: 1 for a session row that the per-row
// condition rejects, 2 for an opencode_session row with a proxy twin, 0 for the rest.
// build_dedup_condition_sql does not list opencode_session, so such a row never gets 1; the set
// rule does match it, hence a class of its own. classes_of turns a mode into the classes to keep,
// so the two must change together.
std::string twin_class_sql() {
    const std::string ds = data_source_sql("l");
    const std::string pds = data_source_sql("dedup_p");
    return fmt::format(
        "CASE WHEN {ds} NOT IN ('session_log', 'codex_session', 'gemini_session', 'opencode_session') THEN 0 "
        "WHEN NOT ({dedup}) THEN 1 WHEN {ds} = 'opencode_session' AND EXISTS (SELECT 1 FROM proxy_request_logs "
        "dedup_p WHERE {pds} = 'proxy' AND dedup_p.app_type IN (l.app_type, CASE WHEN l.app_type = 'claude' THEN "
        "'claude-desktop' ELSE l.app_type END) AND dedup_p.status_code >= 200 AND dedup_p.status_code < 300 AND "
        "dedup_p.input_tokens = l.input_tokens AND dedup_p.output_tokens = l.output_tokens AND "
        "dedup_p.cache_read_tokens = l.cache_read_tokens AND dedup_p.created_at BETWEEN l.created_at - 600 AND "
        "l.created_at + 600 AND (dedup_p.cache_creation_tokens = l.cache_creation_tokens OR l.cache_creation_tokens = "
        "0) AND {match}) THEN 2 ELSE 0 END",
        fmt::arg("dedup", build_dedup_condition_sql("l")), fmt::arg("ds", ds), fmt::arg("pds", pds),
        fmt::arg("match", model_match_sql("dedup_p.model", "l.model", "l.app_type", ds, "dedup_p.request_model")));
}

// The columns of one raw row, used both to sum it and to read it directly. With for_sums the name
// and twin class become constants in the same positions, so column numbers do not shift; the query
// then needs no provider table p and runs no twin subquery, and the raw columns for matching twins
// elsewhere follow at the end.
std::string rollup_row_columns(bool for_sums) {
    const std::string ds = data_source_sql("l");
    const std::string measured = measured_speed_sql("l");
    const std::string estimated = estimated_speed_sql("l");
    // Measured rows have to be 'proxy' and estimated ones must not be, so a row adds to at most
    // one pair of speed sums: measured time starts at the first token, estimated time is the whole
    // latency. The last figure turns a missing or negative first-token time into 0; the two flags
    // before it tell whether that 0 counts.
    return fmt::format(
        "l.created_at, l.app_type, l.provider_id, {mk}, {name}, {twin}, CASE WHEN l.status_code >= 200 AND "
        "l.status_code < 300 THEN 1 ELSE 0 END, CAST(l.total_cost_usd AS REAL), {billed}, l.output_tokens, "
        "l.cache_creation_tokens, l.cache_read_tokens, l.latency_ms, CASE WHEN {m} THEN l.output_tokens ELSE 0 END, "
        "CASE WHEN {m} THEN l.latency_ms - l.first_token_ms ELSE 0 END, CASE WHEN {e} THEN l.output_tokens ELSE 0 END, "
        "CASE WHEN {e} THEN l.latency_ms ELSE 0 END, CASE WHEN {ds} = 'proxy' AND l.status_code >= 200 AND "
        "l.status_code < 300 THEN 1 ELSE 0 END, CASE WHEN {ds} IN ('session_log', 'codex_session', 'gemini_session', "
        "'opencode_session') THEN 1 ELSE 0 END, CASE WHEN {mft} THEN 1 ELSE 0 END, CASE WHEN {eft} THEN 1 ELSE 0 "
        "END, MAX(COALESCE(l.first_token_ms, 0), 0){raw}",
        fmt::arg("mft", measured_first_token_sql("l")), fmt::arg("eft", estimated_first_token_sql("l")),
        fmt::arg("mk", model_key_sql("l")), fmt::arg("name", for_sums ? "''" : provider_display_name_sql("p", "l")),
        fmt::arg("twin", for_sums ? "0" : twin_class_sql()), fmt::arg("billed", billed_input_sql("l")),
        fmt::arg("m", measured), fmt::arg("e", estimated), fmt::arg("ds", ds),
        fmt::arg("raw", for_sums ? fmt::format(", {}, l.status_code, l.input_tokens, l.output_tokens, "
                                               "l.cache_read_tokens, l.cache_creation_tokens, "
                                               "l.input_token_semantics, l.model, l.request_model, l.rowid",
                                               ds)
                                 : std::string()));
}

// Takes the outcome of a prepare, so that a failed prepare and a failed bind reach the caller as
// the same kind of error.
Result<Statement> rollup_bind(SqlResult<Statement> stmt, const SqlParams& params) {
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto b = bind_params(*stmt, params); !b) return std::unexpected(db_error(b.error()));
    return std::move(*stmt);
}

Result<Statement> rollup_prepare(Connection& conn, const std::string& sql, const SqlParams& params) {
    return rollup_bind(conn.prepare(sql), params);
}

// Deletes the days that overlap quarters ?3 to ?2, both included. to_q is exclusive: for quarter
// 100 the day [96, 192) goes and [4, 100) stays. The lower limit ?1 keeps the key search short,
// which holds as long as no day is longer than the reach subtracted for it.
std::vector<std::string> rollup_day_drop_sqls() {
    std::vector<std::string> sqls;
    for (const char* table : {"usage_rollup_days", "usage_rollup_app_days", "usage_rollup_day_spans"})
        sqls.push_back(fmt::format("DELETE FROM {} WHERE from_q BETWEEN ?1 AND ?2 AND to_q > ?3", table));
    return sqls;
}

// qb is the last quarter touched, not one past it; rollup_build_day therefore passes q1 - 1.
Result<void> rollup_drop_days(Connection& conn, std::int64_t qa, std::int64_t qb) {
    for (const std::string& sql : rollup_day_drop_sqls())
        if (auto r = conn.execute(sql, qa - kDayDropReach, qb, qa); !r) return std::unexpected(db_error(r.error()));
    return {};
}

// Joins ascending numbers into runs with both ends included: 3, 4, 4, 7 gives (3, 4) and (7, 7).
// Duplicates are absorbed, and the input must be sorted. The ends differ from those of a Piece,
// whose upper bound is exclusive.
std::vector<std::pair<std::int64_t, std::int64_t>> index_runs(const std::vector<std::int64_t>& sorted) {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (std::int64_t v : sorted) {
        if (!runs.empty() && runs.back().second + 1 >= v)
            runs.back().second = std::max(runs.back().second, v);
        else
            runs.emplace_back(v, v);
    }
    return runs;
}

// Covers quarters [qa, qb) with as many whole hours as fit and quarters at the edges. For [3, 13)
// that is quarter 3, hours [1, 3) and quarter 12; [5, 7) holds no whole hour and stays in
// quarters. The pieces do not overlap, so their sums can be added. An empty range adds nothing.
void push_quarter_gap(std::vector<Piece>& pieces, std::int64_t qa, std::int64_t qb) {
    if (qa >= qb) return;
    const std::int64_t ha = ceil_div(qa, 4), hb = floor_div(qb, 4);
    if (ha >= hb) {
        pieces.push_back({Piece::quarter, qa, qb});
        return;
    }
    if (qa < ha * 4) pieces.push_back({Piece::quarter, qa, ha * 4});
    pieces.push_back({Piece::hour, ha, hb});
    if (hb * 4 < qb) pieces.push_back({Piece::quarter, hb * 4, qb});
}

std::string piece_sql(const Piece& p, const char* fam) {
    // The table of the piece's level and its bounds: whole days are kept by the quarters they span.
    const char* table = "quarters";
    const char* from = "q >=";
    const char* to = "q <";
    switch (p.level) {
    // rollup_create makes a minutes table for the per-app family alone, so a minute piece must
    // come with that family's prefix.
    case Piece::minute:
        table = "minutes", from = "m >=", to = "m <";
        break;
    case Piece::quarter:
        break;
    case Piece::hour:
        table = "hours", from = "h >=", to = "h <";
        break;
    case Piece::day:
        // The bounds of a day piece are quarter numbers, and a day is read when it lies wholly
        // between them.
        table = "days", from = "from_q >=", to = "to_q <=";
        break;
    }
    return fmt::format("SELECT k, {} FROM {}{} WHERE {} {} AND {} {}", kFigureNames, fam, table, from, p.a, to, p.b);
}

// UNION ALL keeps every row, so overlapping pieces would be counted twice. No pieces give an empty
// text, which cannot stand as a subquery; rollup_build_day needs q0 < q1 for that reason.
std::string pieces_sql(const std::vector<Piece>& pieces, const char* fam) {
    std::string out;
    for (const auto& p : pieces) {
        if (!out.empty()) out += " UNION ALL ";
        out += piece_sql(p, fam);
    }
    return out;
}

// Sums quarters [q0, q1) into one stored day for each family, from what the hour and quarter
// tables hold at that moment. The savepoint keeps the drop, the sums and the span's record
// together, so a failure does not leave a day half built.
Result<void> rollup_build_day(Connection& conn, std::int64_t q0, std::int64_t q1) {
    return in_savepoint(conn, "usage_rollup_day", [&]() -> Result<void> {
        // Overlapping days go first, also from the span table: one with the same start but another
        // end would clash on the primary key.
        TRY_VOID(rollup_drop_days(conn, q0, q1 - 1));
        std::vector<Piece> pieces;
        push_quarter_gap(pieces, q0, q1);
        for (const char* fam : kFamilies) {
            const std::string sql =
                fmt::format("INSERT INTO {}days (from_q, to_q, k, {}) SELECT {}, {}, k, {}, {} FROM ({}) GROUP BY k",
                            fam, kFigureNames, q0, q1, kFigureSums, kFirstTokenSums, pieces_sql(pieces, fam));
            TRY_VOID(rollup_exec(conn, sql));
        }
        // Written even when the sums above produced no rows, so that an empty day is not built
        // again on each request.
        if (auto r = conn.execute("INSERT INTO usage_rollup_day_spans (from_q, to_q) VALUES (?1, ?2)", q0, q1); !r)
            return std::unexpected(db_error(r.error()));
        return {};
    });
}

// Lists the built days that start in [qa, qb), in order of their start. A failure at any step
// yields a result whose read flag is not set, rather than a partial list in which built days would
// seem absent; rollup_ensure_day then refuses to work with it.
KnownDays rollup_known_days(Connection& conn, std::int64_t qa, std::int64_t qb) {
    KnownDays known;
    auto stmt =
        conn.prepare_cached("SELECT from_q, to_q FROM usage_rollup_day_spans WHERE from_q >= ?1 AND from_q < ?2 "
                            "ORDER BY from_q");
    if (!stmt || !stmt->bind_all(qa, qb)) return known;
    while (true) {
        auto row = stmt->step();
        if (!row) return KnownDays{};
        if (!*row) break;
        known.spans.emplace_back(stmt->integer_or_zero(0), stmt->integer_or_zero(1));
    }
    known.read = true;
    return known;
}

// True when the day [q0, q1) is stored, building it if needed. Errors are folded into false, so
// the caller learns that the day cannot be used but not why. `known` is kept in step with the
// tables, and its order by start is what the binary search depends on.
bool rollup_ensure_day(Connection& conn, KnownDays& known, std::int64_t q0, std::int64_t q1) {
    if (!known.read) return false;
    // INT64_MIN sorts before any end, so the search lands on the first span starting at q0. Its
    // end must match too, as a day with the same start may have been built with another length.
    const auto it = std::lower_bound(known.spans.begin(), known.spans.end(), std::pair{q0, INT64_MIN});
    if (it != known.spans.end() && it->first == q0 && it->second == q1) return true;
    if (!rollup_build_day(conn, q0, q1)) return false;
    // Ranges of one statistic may share days: the next one asking finds this day built, and
    // none of the spans the build dropped (those overlapping it, as rollup_drop_days).
    std::erase_if(known.spans, [&](const auto& span) {
        return span.first >= q0 - kDayDropReach && span.first <= q1 - 1 && span.second > q0;
    });
    // The position is searched again because the erase above has invalidated the earlier iterator.
    known.spans.insert(std::lower_bound(known.spans.begin(), known.spans.end(), std::pair{q0, INT64_MIN}), {q0, q1});
    return true;
}

// per_row keeps class 2 since the per-row condition does not recognise those twins; the set rule
// drops both twin classes.
std::vector<int> classes_of(RollupTwinMode mode) {
    switch (mode) {
    case RollupTwinMode::keep_all:
        return {0, 1, 2};
    case RollupTwinMode::per_row:
        return {0, 2};
    case RollupTwinMode::set:
        return {0};
    }
    return {0};
}

} // namespace quvix::database::rollup_detail
