#include "database/usage_rollup.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>
#include <sqlite3.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include "database/database.h"
#include "database/local_time.h"
#include "database/request_cost.h"
#include "database/rollup_values.h"
#include "database/usage_sql.h"

namespace quvix::database {

namespace {

using namespace rollup_values;

constexpr std::int64_t kQuarter = 900;
constexpr std::int64_t kTimeMin = -4611686018427387904LL; // the twin filter's own bounds
constexpr std::int64_t kTimeMax = 4611686018427387903LL;
// Bumped whenever the tables' meaning changes: a database summed by another layout starts over.
constexpr std::int64_t kRollupLayout = 5;
// Two families of the same tables: one keyed by app, provider and model, one by app alone
// (provider and model left empty) for the statistics that need no finer key.
constexpr const char* kFamilies[] = {"usage_rollup_", "usage_rollup_app_"};

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return -floor_div(-a, b); }

// floor(x / 900) in SQL, for the trigger bodies.
std::string quarter_sql(std::string_view x) {
    return fmt::format("(({0}) - ((({0}) % 900) + 900) % 900) / 900", x);
}

constexpr const char* kFigureColumns =
    "requests INTEGER NOT NULL, successes INTEGER NOT NULL, cost_hi INTEGER NOT NULL, cost_lo INTEGER NOT NULL, "
    "billed_input INTEGER NOT NULL, output_tokens INTEGER NOT NULL, cache_creation_tokens INTEGER NOT NULL, "
    "cache_read_tokens INTEGER NOT NULL, latency_ms INTEGER NOT NULL, speed_output INTEGER NOT NULL, "
    "speed_generation INTEGER NOT NULL, est_speed_output INTEGER NOT NULL, est_speed_duration INTEGER NOT NULL, "
    "probe_proxy INTEGER NOT NULL, probe_session INTEGER NOT NULL, ft_measured BLOB, ft_estimated BLOB";
constexpr const char* kKeyColumns =
    "app_type TEXT NOT NULL, provider_id TEXT NOT NULL, model_key TEXT NOT NULL, twin_class INTEGER NOT NULL";
constexpr const char* kFigureNames =
    "requests, successes, cost_hi, cost_lo, billed_input, output_tokens, cache_creation_tokens, cache_read_tokens, "
    "latency_ms, speed_output, speed_generation, est_speed_output, est_speed_duration, probe_proxy, probe_session, "
    "ft_measured, ft_estimated";
constexpr const char* kFigureSums =
    "SUM(requests), SUM(successes), SUM(cost_hi), SUM(cost_lo), SUM(billed_input), SUM(output_tokens), "
    "SUM(cache_creation_tokens), SUM(cache_read_tokens), SUM(latency_ms), SUM(speed_output), SUM(speed_generation), "
    "SUM(est_speed_output), SUM(est_speed_duration), SUM(probe_proxy), SUM(probe_session)";
constexpr const char* kFirstTokenSums = "quvix_rollup_values(ft_measured), quvix_rollup_values(ft_estimated)";
constexpr int kFigureCount = 15;

Result<void> rollup_exec(Connection& conn, const std::string& sql) {
    if (auto r = conn.exec(sql); !r) return std::unexpected(db_error(r.error()));
    return {};
}

Result<void> rollup_create(Connection& conn) {
    for (const char* t : {"usage_rollup_quarters", "usage_rollup_hours", "usage_rollup_days", "usage_rollup_app_quarters",
                          "usage_rollup_app_hours", "usage_rollup_app_days", "usage_rollup_app_minutes", "usage_rollup_day_spans",
                          "usage_rollup_dirty", "usage_rollup_state"})
        TRY_VOID(rollup_exec(conn, fmt::format("DROP TABLE IF EXISTS {}", t)));
    TRY_VOID(rollup_exec(conn, "DROP TRIGGER IF EXISTS usage_rollup_row_deleted"));
    TRY_VOID(rollup_exec(conn, "DROP TRIGGER IF EXISTS usage_rollup_row_updated"));
    for (const char* fam : kFamilies) {
        TRY_VOID(rollup_exec(conn, fmt::format("CREATE TABLE {}quarters (q INTEGER NOT NULL, {}, {}, PRIMARY KEY (q, "
                                               "app_type, provider_id, model_key, twin_class)) WITHOUT ROWID",
                                               fam, kKeyColumns, kFigureColumns)));
        TRY_VOID(rollup_exec(conn, fmt::format("CREATE TABLE {}hours (h INTEGER NOT NULL, {}, {}, PRIMARY KEY (h, "
                                               "app_type, provider_id, model_key, twin_class)) WITHOUT ROWID",
                                               fam, kKeyColumns, kFigureColumns)));
        TRY_VOID(rollup_exec(conn, fmt::format("CREATE TABLE {}days (from_q INTEGER NOT NULL, to_q INTEGER NOT NULL, "
                                               "{}, {}, PRIMARY KEY (from_q, app_type, provider_id, model_key, "
                                               "twin_class)) WITHOUT ROWID",
                                               fam, kKeyColumns, kFigureColumns)));
    }
    // Per-app minutes narrow the raw rows read at a range's edges.
    TRY_VOID(rollup_exec(conn, fmt::format("CREATE TABLE usage_rollup_app_minutes (m INTEGER NOT NULL, {}, {}, PRIMARY "
                                           "KEY (m, app_type, provider_id, model_key, twin_class)) WITHOUT ROWID",
                                           kKeyColumns, kFigureColumns)));
    TRY_VOID(rollup_exec(conn, "CREATE TABLE usage_rollup_day_spans (from_q INTEGER PRIMARY KEY, to_q INTEGER NOT NULL)"));
    TRY_VOID(rollup_exec(conn, "CREATE TABLE usage_rollup_dirty (q INTEGER PRIMARY KEY)"));
    TRY_VOID(rollup_exec(conn, "CREATE TABLE usage_rollup_state (id INTEGER PRIMARY KEY CHECK (id = 1), watermark "
                               "INTEGER NOT NULL, layout INTEGER NOT NULL)"));
    TRY_VOID(rollup_exec(conn, fmt::format("INSERT INTO usage_rollup_state (id, watermark, layout) VALUES (1, {}, {})",
                                           kTimeMin, kRollupLayout)));
    // A changed or removed row dirties its quarter and the quarters of its twin window; a
    // removed last row lowers the watermark so that a reused rowid is still seen as new.
    const auto marks = [](std::string_view row) {
        return fmt::format("INSERT OR IGNORE INTO usage_rollup_dirty (q) VALUES ({}), ({}), ({});",
                           quarter_sql(fmt::format("{}.created_at - 600", row)),
                           quarter_sql(fmt::format("{}.created_at", row)),
                           quarter_sql(fmt::format("{}.created_at + 600", row)));
    };
    TRY_VOID(rollup_exec(conn, fmt::format("CREATE TRIGGER usage_rollup_row_deleted AFTER DELETE ON proxy_request_logs "
                                           "BEGIN {} UPDATE usage_rollup_state SET watermark = (SELECT "
                                           "COALESCE(MAX(rowid), 0) FROM proxy_request_logs) WHERE watermark > (SELECT "
                                           "COALESCE(MAX(rowid), 0) FROM proxy_request_logs); END",
                                           marks("OLD"))));
    TRY_VOID(rollup_exec(conn, fmt::format("CREATE TRIGGER usage_rollup_row_updated AFTER UPDATE ON proxy_request_logs "
                                           "BEGIN {} {} END",
                                           marks("OLD"), marks("NEW"))));
    return {};
}

// The rollup is usable when both triggers exist (a table rebuilt by a migration loses them)
// and the state row carries this layout.
Result<bool> rollup_ready(Connection& conn) {
    auto stmt = conn.prepare("SELECT (SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                             "('usage_rollup_row_deleted', 'usage_rollup_row_updated')), (SELECT COUNT(*) FROM "
                             "sqlite_master WHERE type = 'table' AND name = 'usage_rollup_state')");
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error(row.error()));
    if (stmt->integer_or_zero(0) != 2 || stmt->integer_or_zero(1) != 1) return false;
    auto layout = conn.prepare("SELECT layout FROM usage_rollup_state WHERE id = 1");
    if (!layout) return std::unexpected(db_error(layout.error()));
    auto lrow = layout->step();
    if (!lrow) return std::unexpected(db_error(lrow.error()));
    return *lrow && layout->integer_or_zero(0) == kRollupLayout;
}

// The twin class of row l: 1 for a session entry with a proxy twin under the per-row rule, 2
// for an OpenCode entry with a twin under the set rule (which alone removes OpenCode entries
// and lets them match with no cache-creation tokens), else 0.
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

// Per-row figures of the request log (alias l), in the column order rollup_read_row expects.
// With `for_sums` the provider's display name and the twin class are left out (columns 4 and
// 5 read '' and 0): the refresh finds twins itself and reads the raw columns it needs from
// column 22 on. Otherwise providers are joined as p.
std::string rollup_row_columns(bool for_sums = false) {
    const std::string ds = data_source_sql("l");
    const std::string measured = measured_speed_sql("l");
    const std::string estimated = estimated_speed_sql("l");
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

struct RawRow {
    std::int64_t created_at = 0;
    std::string app_type, provider_id, model_key, provider_name;
    int twin_class = 0;
    RollupFigures figures;
};

void rollup_read_row(const Statement& s, RawRow& r) {
    r.created_at = s.integer_or_zero(0);
    r.app_type = s.text_or_empty(1);
    r.provider_id = s.text_or_empty(2);
    r.model_key = s.text_or_empty(3);
    r.provider_name = s.text_or_empty(4);
    r.twin_class = static_cast<int>(s.integer_or_zero(5));
    RollupFigures& f = r.figures;
    f = RollupFigures{};
    f.requests = 1;
    f.successes = s.integer_or_zero(6);
    const auto cost = s.real(7);
    f.cost.add_real(cost ? *cost : 0.0);
    f.billed_input = s.integer_or_zero(8);
    f.output = s.integer_or_zero(9);
    f.cache_creation = s.integer_or_zero(10);
    f.cache_read = s.integer_or_zero(11);
    f.latency = s.integer_or_zero(12);
    f.speed_output = s.integer_or_zero(13);
    f.speed_generation = s.integer_or_zero(14);
    f.est_speed_output = s.integer_or_zero(15);
    f.est_speed_duration = s.integer_or_zero(16);
    f.probe_proxy = s.integer_or_zero(17);
    f.probe_session = s.integer_or_zero(18);
    const auto first_token = static_cast<std::uint64_t>(s.integer_or_zero(21));
    if (s.integer_or_zero(19)) f.ft_measured.push_back(first_token);
    if (s.integer_or_zero(20)) f.ft_estimated.push_back(first_token);
}

Result<Statement> rollup_bind(SqlResult<Statement> stmt, const SqlParams& params) {
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto b = bind_params(*stmt, params); !b) return std::unexpected(db_error(b.error()));
    return std::move(*stmt);
}

Result<Statement> rollup_prepare(Connection& conn, const std::string& sql, const SqlParams& params) {
    return rollup_bind(conn.prepare(sql), params);
}

// First-token blobs of one group as read, decoded once at the end into lists of their exact
// size: decoding each row's blob on to the growing lists spent a third of a per-provider
// statistic in growing them (copies, zeroing and fresh pages), while the blobs themselves
// take two or four bytes a value.
struct PendingFirstTokens {
    std::vector<unsigned char> bytes[2];
    std::vector<std::size_t> sizes[2];
    std::size_t values[2] = {0, 0};

    void keep(int which, const void* data, std::size_t n) {
        if (n < 1 || !data) return;
        const auto* in = static_cast<const unsigned char*>(data);
        const std::size_t width = in[0];
        if (width != 2 && width != 4 && width != 8) return;
        bytes[which].insert(bytes[which].end(), in, in + n);
        sizes[which].push_back(n);
        values[which] += (n - 1) / width;
    }
    void decode_into(RollupFigures& f) const {
        for (int which : {0, 1}) {
            auto& into = which == 0 ? f.ft_measured : f.ft_estimated;
            into.reserve(into.size() + values[which]);
            std::size_t at = 0;
            for (const std::size_t n : sizes[which]) {
                append_values(into, bytes[which].data() + at, n);
                at += n;
            }
        }
    }
};

// Adds the kFigureCount sums from column `first` on to `f`, and appends the first-token
// times straight to its lists (or, given `pending`, keeps their blobs for one decode at the
// end): a per-provider or per-model statistic reads a million of them, and a copy through a
// list of each row's own was a third of its time.
void add_figures_from(const Statement& s, int first, RollupFigures& f, PendingFirstTokens* pending = nullptr) {
    f.requests += s.integer_or_zero(first);
    f.successes += s.integer_or_zero(first + 1);
    f.cost.units += static_cast<__int128>(s.integer_or_zero(first + 2)) * (static_cast<__int128>(1) << 32) +
                    static_cast<__int128>(s.integer_or_zero(first + 3));
    f.billed_input += s.integer_or_zero(first + 4);
    f.output += s.integer_or_zero(first + 5);
    f.cache_creation += s.integer_or_zero(first + 6);
    f.cache_read += s.integer_or_zero(first + 7);
    f.latency += s.integer_or_zero(first + 8);
    f.speed_output += s.integer_or_zero(first + 9);
    f.speed_generation += s.integer_or_zero(first + 10);
    f.est_speed_output += s.integer_or_zero(first + 11);
    f.est_speed_duration += s.integer_or_zero(first + 12);
    f.probe_proxy += s.integer_or_zero(first + 13);
    f.probe_session += s.integer_or_zero(first + 14);
    for (int i : {0, 1}) {
        const int at = first + kFigureCount + i;
        if (s.column_type(at) != SQLITE_BLOB) continue;
        const void* data = sqlite3_column_blob(s.raw(), at);
        const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), at));
        if (pending) pending->keep(i, data, bytes);
        else append_values(i == 0 ? f.ft_measured : f.ft_estimated, data, bytes);
    }
}

// Day sums overlapping quarters [qa, qb] no longer hold. Days are at most 27 hours long.
Result<void> rollup_drop_days(Connection& conn, std::int64_t qa, std::int64_t qb) {
    for (const char* table : {"usage_rollup_days", "usage_rollup_app_days", "usage_rollup_day_spans"}) {
        const std::string sql =
            fmt::format("DELETE FROM {} WHERE from_q BETWEEN ?1 AND ?2 AND to_q > ?3", table);
        if (auto r = conn.execute(sql, qa - 120, qb, qa); !r) return std::unexpected(db_error(r.error()));
    }
    return {};
}

template <class F> Result<void> in_savepoint(Connection& conn, const char* name, F&& work) {
    TRY_VOID(rollup_exec(conn, fmt::format("SAVEPOINT {}", name)));
    if (auto r = work(); !r) {
        (void)conn.exec(fmt::format("ROLLBACK TO {}", name));
        (void)conn.exec(fmt::format("RELEASE {}", name));
        return r;
    }
    return rollup_exec(conn, fmt::format("RELEASE {}", name));
}

// Contiguous runs of sorted indexes.
std::vector<std::pair<std::int64_t, std::int64_t>> index_runs(const std::vector<std::int64_t>& sorted) {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (std::int64_t v : sorted) {
        if (!runs.empty() && runs.back().second + 1 >= v) runs.back().second = std::max(runs.back().second, v);
        else runs.emplace_back(v, v);
    }
    return runs;
}

// A piece of a range read from one level: quarters [a, b), hours [a, b) or day sums that lie
// within quarters [a, b).
struct Piece {
    enum Level { minute, quarter, hour, day } level;
    std::int64_t a, b;
};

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
    switch (p.level) {
    case Piece::minute:
        return fmt::format("SELECT app_type, provider_id, model_key, twin_class, {} FROM {}minutes WHERE m >= {} AND "
                           "m < {}",
                           kFigureNames, fam, p.a, p.b);
    case Piece::quarter:
        return fmt::format("SELECT app_type, provider_id, model_key, twin_class, {} FROM {}quarters WHERE q >= {} AND "
                           "q < {}",
                           kFigureNames, fam, p.a, p.b);
    case Piece::hour:
        return fmt::format("SELECT app_type, provider_id, model_key, twin_class, {} FROM {}hours WHERE h >= {} AND h "
                           "< {}",
                           kFigureNames, fam, p.a, p.b);
    case Piece::day:
        return fmt::format("SELECT app_type, provider_id, model_key, twin_class, {} FROM {}days WHERE from_q >= {} AND "
                           "to_q <= {}",
                           kFigureNames, fam, p.a, p.b);
    }
    return {};
}

std::string pieces_sql(const std::vector<Piece>& pieces, const char* fam) {
    std::string out;
    for (const auto& p : pieces) {
        if (!out.empty()) out += " UNION ALL ";
        out += piece_sql(p, fam);
    }
    return out;
}

// Sums the day of quarters [q0, q1) from hours and quarters, replacing any day sum it overlaps.
Result<void> rollup_build_day(Connection& conn, std::int64_t q0, std::int64_t q1) {
    return in_savepoint(conn, "usage_rollup_day", [&]() -> Result<void> {
        TRY_VOID(rollup_drop_days(conn, q0, q1 - 1));
        std::vector<Piece> pieces;
        push_quarter_gap(pieces, q0, q1);
        for (const char* fam : kFamilies) {
            const std::string sql = fmt::format(
                "INSERT INTO {}days (from_q, to_q, app_type, provider_id, model_key, twin_class, {}) SELECT {}, {}, "
                "app_type, provider_id, model_key, twin_class, {}, {} FROM ({}) GROUP BY app_type, provider_id, "
                "model_key, twin_class",
                fam, kFigureNames, q0, q1, kFigureSums, kFirstTokenSums, pieces_sql(pieces, fam));
            TRY_VOID(rollup_exec(conn, sql));
        }
        if (auto r = conn.execute("INSERT INTO usage_rollup_day_spans (from_q, to_q) VALUES (?1, ?2)", q0, q1); !r)
            return std::unexpected(db_error(r.error()));
        return {};
    });
}

// Whether the day sum of quarters [q0, q1) exists, building it when it does not; false when
// it cannot be built (a read-only file): the caller then reads hours and quarters.
bool rollup_ensure_day(Connection& conn, std::int64_t q0, std::int64_t q1) {
    auto stmt = conn.prepare("SELECT to_q FROM usage_rollup_day_spans WHERE from_q = ?1");
    if (!stmt || !stmt->bind(1, q0)) return false;
    auto row = stmt->step();
    if (!row) return false;
    if (*row && stmt->integer_or_zero(0) == q1) return true;
    stmt->reset();
    return rollup_build_day(conn, q0, q1).has_value();
}


std::vector<int> classes_of(RollupTwinMode mode) {
    switch (mode) {
    case RollupTwinMode::keep_all: return {0, 1, 2};
    case RollupTwinMode::per_row: return {0, 2};
    case RollupTwinMode::set: return {0};
    }
    return {0};
}

// ---- Summing raw rows again ------------------------------------------------------------
//
// Dirty quarters are summed again a whole hour at a time, so that a refreshed hour's sum is
// made from quarters summed in the same pass. The rows of a span of hours are read once; the
// figures of each row come from SQL (the same expressions the raw statements use), the twin
// class from a hash match against the successful proxy rows read with them (the rows up to
// 600 seconds beyond the span are read for that alone). A long span is cut at hour bounds into
// pieces of similar row counts, read on their own connections on several threads while this
// connection writes the pieces already done, in key order.

// One copy of each distinct text, shared by the reading threads: texts compare by address.
class TextPool {
public:
    const std::string* get(std::string_view text) {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_index.find(text); it != m_index.end()) return it->second;
        const std::string* kept = &m_texts.emplace_back(text);
        m_index.emplace(*kept, kept);
        return kept;
    }

private:
    std::mutex m_mutex;
    std::deque<std::string> m_texts;
    std::unordered_map<std::string_view, const std::string*> m_index;
};

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// A reading thread's own view of the pool, so that a row's texts rarely take the lock.
class TextCache {
public:
    explicit TextCache(TextPool& pool) : m_pool(pool) {}
    const std::string* get(std::string_view text) {
        if (const auto it = m_seen.find(text); it != m_seen.end()) return it->second;
        const std::string* kept = m_pool.get(text);
        m_seen.emplace(std::string(text), kept);
        return kept;
    }
    // LOWER(text) and LOWER(TRIM(text)) of SQLite without ICU: ASCII letters fold, TRIM
    // takes spaces alone.
    std::pair<const std::string*, const std::string*> folded(const std::string* text) {
        if (const auto it = m_folded.find(text); it != m_folded.end()) return it->second;
        std::string lower = *text;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const std::size_t a = lower.find_first_not_of(' ');
        const std::string trimmed = a == std::string::npos ? std::string() : lower.substr(a, lower.find_last_not_of(' ') - a + 1);
        const auto out = std::pair{get(lower), get(trimmed)};
        m_folded.emplace(text, out);
        return out;
    }

private:
    TextPool& m_pool;
    std::unordered_map<std::string, const std::string*, TextHash, std::equal_to<>> m_seen;
    std::unordered_map<const std::string*, std::pair<const std::string*, const std::string*>> m_folded;
};

// The texts the twin rules compare with.
struct TwinTexts {
    const std::string *empty, *claude, *claude_desktop, *codex, *unknown;
    explicit TwinTexts(TextPool& pool)
        : empty(pool.get("")), claude(pool.get("claude")), claude_desktop(pool.get("claude-desktop")),
          codex(pool.get("codex")), unknown(pool.get("unknown")) {}
};

struct SumKey {
    std::int64_t at; // quarter, hour or minute
    const std::string *app, *provider, *model;
    int twin;
    bool operator==(const SumKey&) const = default;
};
struct SumKeyHash {
    std::size_t operator()(const SumKey& k) const {
        std::size_t h = std::hash<std::int64_t>{}(k.at);
        for (const void* p : {static_cast<const void*>(k.app), static_cast<const void*>(k.provider),
                              static_cast<const void*>(k.model)})
            h = h * 1000003u ^ std::hash<const void*>{}(p);
        return h * 31u + static_cast<std::size_t>(k.twin);
    }
};
// The primary-key order of the sum tables (texts by bytes, as SQLite's BINARY collation).
bool sum_key_before(const SumKey& a, const SumKey& b) {
    if (a.at != b.at) return a.at < b.at;
    if (a.app != b.app) return *a.app < *b.app;
    if (a.provider != b.provider) return *a.provider < *b.provider;
    if (a.model != b.model) return *a.model < *b.model;
    return a.twin < b.twin;
}

struct SumEntry {
    SumKey key;
    RollupFigures figures;
};

// Figures gathered by key, handed out in key order.
// Every row of a first build meets it twice, so it is an open-addressed table of entry
// numbers rather than a map of nodes.
class SumTable {
public:
    RollupFigures& at(const SumKey& key) {
        if ((m_entries.size() + 1) * 2 > m_slots.size()) grow();
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = slot_of(key) & mask;; i = (i + 1) & mask) {
            const std::uint32_t held = m_slots[i];
            if (held == 0) {
                m_entries.push_back({key, {}});
                m_slots[i] = static_cast<std::uint32_t>(m_entries.size());
                return m_entries.back().figures;
            }
            if (m_entries[held - 1].key == key) return m_entries[held - 1].figures;
        }
    }
    std::vector<SumEntry> sorted() && {
        std::sort(m_entries.begin(), m_entries.end(),
                  [](const SumEntry& a, const SumEntry& b) { return sum_key_before(a.key, b.key); });
        return std::move(m_entries);
    }

private:
  static std::size_t slot_of(const SumKey& k) {
      const std::size_t h = SumKeyHash{}(k)*0x9E3779B97F4A7C15ull;
      return h ^ (h >> 29);
  }
  void grow() {
      std::vector<std::uint32_t> slots(std::max<std::size_t>(64, m_slots.size() * 2), 0);
      const std::size_t mask = slots.size() - 1;
      for (std::size_t e = 0; e < m_entries.size(); ++e) {
          std::size_t i = slot_of(m_entries[e].key) & mask;
          while (slots[i] != 0) i = (i + 1) & mask;
          slots[i] = static_cast<std::uint32_t>(e + 1);
      }
      m_slots = std::move(slots);
  }
  std::vector<std::uint32_t> m_slots; // entry number + 1, or 0 for a free slot
  std::vector<SumEntry> m_entries;
};

// The figures of `f` but its first-token times, added to `into`: for the sums keyed by app
// alone, which keep no first-token times.
void add_counts(RollupFigures& into, const RollupFigures& f) {
    into.requests += f.requests;
    into.successes += f.successes;
    into.cost.units += f.cost.units;
    into.billed_input += f.billed_input;
    into.output += f.output;
    into.cache_creation += f.cache_creation;
    into.cache_read += f.cache_read;
    into.latency += f.latency;
    into.speed_output += f.speed_output;
    into.speed_generation += f.speed_generation;
    into.est_speed_output += f.est_speed_output;
    into.est_speed_duration += f.est_speed_duration;
    into.probe_proxy += f.probe_proxy;
    into.probe_session += f.probe_session;
}

// The sums of one span of whole hours, for each table.
struct SpanSums {
    std::vector<SumEntry> quarters, hours, app_quarters, app_hours, app_minutes;
};

// A successful proxy row, as the twin rules see it.
struct TwinCandidate {
    std::int64_t input, output, cache_read, created_at, cache_creation, semantics;
    const std::string *app, *model_lower, *request_model_lower; // the last null without a request model
};
bool candidate_before(const TwinCandidate& a, const TwinCandidate& b) {
    return std::tie(a.input, a.output, a.cache_read, a.created_at) <
           std::tie(b.input, b.output, b.cache_read, b.created_at);
}

enum class SessionSource { session_log, codex, gemini, opencode };

// A session-log row whose twin class is settled once every candidate is known.
struct SessionRow {
    std::int64_t rowid, created_at, input, output, cache_read, cache_creation;
    SessionSource source;
    const std::string *app_type, *model_lower, *model_trimmed_lower;
    SumKey key; // at = created_at
    RollupFigures figures; // without first-token times: those follow
    std::uint64_t first_token;
    bool measured_first_token, estimated_first_token;
};

bool twin_matches(const SessionRow& s, const TwinCandidate& p, const TwinTexts& t) {
    if (p.app != s.app_type && !(s.app_type == t.claude && p.app == t.claude_desktop)) return false;
    const bool cache_ok =
        s.source == SessionSource::opencode
            ? p.cache_creation == s.cache_creation || s.cache_creation == 0
            : p.cache_creation == s.cache_creation ||
                  (s.cache_creation == 0 && (s.source == SessionSource::codex || s.source == SessionSource::gemini)) ||
                  (p.cache_creation == 0 && p.semantics == 0 && s.source == SessionSource::codex);
    if (!cache_ok) return false;
    if (p.model_lower == s.model_lower || p.model_lower == t.unknown || s.model_lower == t.unknown) return true;
    return s.app_type == t.codex && s.source == SessionSource::codex && p.request_model_lower &&
           p.request_model_lower != t.unknown && p.request_model_lower == s.model_trimmed_lower;
}

// 1 or 2 when a candidate is the row's twin (the class the row's source gives), else 0.
int twin_class_of(const SessionRow& s, const std::vector<TwinCandidate>& sorted, const TwinTexts& t) {
    const TwinCandidate probe{s.input, s.output, s.cache_read, s.created_at - 600, 0, 0, nullptr, nullptr, nullptr};
    for (auto it = std::lower_bound(sorted.begin(), sorted.end(), probe, candidate_before); it != sorted.end(); ++it) {
        if (it->input != s.input || it->output != s.output || it->cache_read != s.cache_read ||
            it->created_at > s.created_at + 600)
            break;
        if (twin_matches(s, *it, t)) return s.source == SessionSource::opencode ? 2 : 1;
    }
    return 0;
}

constexpr std::int64_t kSaneTime = std::int64_t{1} << 62; // far from overflow at +-600

std::optional<SessionSource> session_source_of(std::string_view ds) {
    if (ds == "session_log") return SessionSource::session_log;
    if (ds == "codex_session") return SessionSource::codex;
    if (ds == "gemini_session") return SessionSource::gemini;
    if (ds == "opencode_session") return SessionSource::opencode;
    return std::nullopt;
}

std::string_view column_text(sqlite3_stmt* st, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st, i))) : std::string_view();
}

// The stored columns a row's figures are computed from in C++, in this order; a row whose
// values are all of the plain kinds (numbers stored as integers of sane size, texts as
// text) is summed from them alone, without SQLite evaluating a dozen expressions per row.
constexpr const char* kRawSumColumns =
    "l.created_at, l.app_type, l.provider_id, l.model, l.pricing_model, l.request_model, l.status_code, "
    "l.total_cost_usd, l.input_tokens, l.output_tokens, l.cache_read_tokens, l.cache_creation_tokens, "
    "l.input_token_semantics, l.latency_ms, l.first_token_ms, l.data_source, l.rowid";
enum RawSumColumn : int {
    raw_at,
    raw_app,
    raw_provider,
    raw_model,
    raw_pricing_model,
    raw_request_model,
    raw_status,
    raw_cost,
    raw_input,
    raw_output,
    raw_cache_read,
    raw_cache_creation,
    raw_semantics,
    raw_latency,
    raw_first_token,
    raw_data_source,
    raw_rowid
};
constexpr std::int64_t kPlainNumber = std::int64_t{1} << 61; // sums and differences of two stay exact

// Sums the rows of hours [ha, hb]. `scan` reads kRawSumColumns over proxy_request_logs l
// WHERE l.created_at BETWEEN ?1 AND ?2; a row with a value of another kind is read again by
// rowid (?1) through `figures_sql`, the statement of rollup_row_columns(true), so that SQLite
// itself computes its figures. `twin_sql` gives the twin class of the row with rowid ?1, for
// rows whose stored values are not of the kinds the match in C++ assumes (a text where a
// number belongs): then SQLite itself judges every session row.
Result<SpanSums> sum_span(Statement& scan, Statement& figures_sql, Statement& twin_sql, TextCache& texts,
                          const TwinTexts& t, std::int64_t ha, std::int64_t hb) {
    const std::int64_t lo = ha * 3600, hi = hb * 3600 + 3599;
    scan.reset();
    if (auto r = scan.bind(1, lo - 600); !r) return std::unexpected(db_error(r.error()));
    if (auto r = scan.bind(2, hi + 600); !r) return std::unexpected(db_error(r.error()));
    sqlite3_stmt* const raw = scan.raw();
    sqlite3_stmt* st = figures_sql.raw();
    SumTable quarters, minutes;
    std::vector<TwinCandidate> candidates;
    std::vector<SessionRow> sessions;
    bool exotic = false;
    // A row's figures, its first-token time apart (so that a row costs no allocation).
    const auto add = [&](const SumKey& key, const RollupFigures& f, std::uint64_t first_token, bool measured,
                         bool estimated) {
        RollupFigures& q = quarters.at({floor_div(key.at, kQuarter), key.app, key.provider, key.model, key.twin});
        q.add(f);
        if (measured) q.ft_measured.push_back(first_token);
        if (estimated) q.ft_estimated.push_back(first_token);
        add_counts(minutes.at({floor_div(key.at, 60), key.app, t.empty, t.empty, key.twin}), f);
    };
    const auto is_int = [&](int i) { return sqlite3_column_type(st, i) == SQLITE_INTEGER; };
    const auto is_text = [&](int i) { return sqlite3_column_type(st, i) == SQLITE_TEXT; };
    // The row of `raw` from its plain values; false when one is of another kind.
    const auto plain_row = [&]() -> bool {
        const auto type = [&](int i) { return sqlite3_column_type(raw, i); };
        const auto number = [&](int i, std::int64_t& v) {
            if (type(i) != SQLITE_INTEGER) return false;
            v = sqlite3_column_int64(raw, i);
            return v > -kPlainNumber && v < kPlainNumber;
        };
        std::int64_t at, status, input, output, cache_read, cache_creation, semantics, latency, first_token = 0;
        if (!number(raw_at, at) || at <= -kSaneTime || at >= kSaneTime || !number(raw_status, status) ||
            !number(raw_input, input) || !number(raw_output, output) || !number(raw_cache_read, cache_read) ||
            !number(raw_cache_creation, cache_creation) || !number(raw_semantics, semantics) ||
            !number(raw_latency, latency))
            return false;
        const bool has_first_token = type(raw_first_token) != SQLITE_NULL;
        if (has_first_token && !number(raw_first_token, first_token)) return false;
        if (type(raw_app) != SQLITE_TEXT || type(raw_provider) != SQLITE_TEXT || type(raw_model) != SQLITE_TEXT)
            return false;
        const int pricing_type = type(raw_pricing_model), request_type = type(raw_request_model);
        const int ds_type = type(raw_data_source), cost_type = type(raw_cost);
        if ((pricing_type != SQLITE_TEXT && pricing_type != SQLITE_NULL) ||
            (request_type != SQLITE_TEXT && request_type != SQLITE_NULL) ||
            (ds_type != SQLITE_TEXT && ds_type != SQLITE_NULL) || cost_type == SQLITE_BLOB)
            return false;
        // COALESCE(l.data_source, 'proxy')
        const std::string_view ds =
            ds_type == SQLITE_NULL ? std::string_view("proxy") : column_text(raw, raw_data_source);
        const bool proxy = ds == "proxy";
        const bool success = status >= 200 && status < 300;
        const std::string* app = texts.get(column_text(raw, raw_app));
        if (proxy && success) {
            TwinCandidate c{
                input,          output,    cache_read, at,
                cache_creation, semantics, app,        texts.folded(texts.get(column_text(raw, raw_model))).first,
                nullptr};
            if (request_type == SQLITE_TEXT) {
                const auto* request_trimmed = texts.folded(texts.get(column_text(raw, raw_request_model))).second;
                if (!request_trimmed->empty()) c.request_model_lower = request_trimmed;
            }
            if (!exotic) candidates.push_back(c);
        }
        if (at < lo || at > hi) return true;
        // COALESCE(NULLIF(l.pricing_model, ''), l.model)
        const std::string_view pricing = column_text(raw, raw_pricing_model);
        const std::string* model_key =
            texts.get(pricing_type == SQLITE_TEXT && !pricing.empty() ? pricing : column_text(raw, raw_model));
        SumKey key{at, app, texts.get(column_text(raw, raw_provider)), model_key, 0};
        RollupFigures f;
        f.requests = 1;
        f.successes = success ? 1 : 0;
        // CAST(l.total_cost_usd AS REAL): SQLite converts a text the same way for both.
        f.cost.add_real(cost_type == SQLITE_NULL ? 0.0 : sqlite3_column_double(raw, raw_cost));
        // billed_input_sql
        const bool cache_in_input = app_counts_cache_in_input(*app);
        if (semantics == 2)
            f.billed_input = input;
        else if (cache_in_input && semantics == 1 && input >= cache_read + cache_creation)
            f.billed_input = input - cache_read - cache_creation;
        else if (cache_in_input && semantics == 0 && input >= cache_read)
            f.billed_input = input - cache_read;
        else
            f.billed_input = input;
        f.output = output;
        f.cache_creation = cache_creation;
        f.cache_read = cache_read;
        f.latency = latency;
        // measured_speed_sql, estimated_speed_sql
        if (proxy && has_first_token && output >= 100 && latency - first_token >= 100) {
            f.speed_output = output;
            f.speed_generation = latency - first_token;
        }
        if (!proxy && output >= 200 && latency >= 1000) {
            f.est_speed_output = output;
            f.est_speed_duration = latency;
        }
        f.probe_proxy = proxy && success ? 1 : 0;
        const auto source = session_source_of(ds);
        f.probe_session = source ? 1 : 0;
        // measured_first_token_sql, estimated_first_token_sql; MAX(COALESCE(l.first_token_ms, 0), 0)
        const bool measured = proxy && has_first_token && success, estimated = !proxy && has_first_token;
        const auto ft_value = static_cast<std::uint64_t>(std::max<std::int64_t>(first_token, 0));
        if (!source) {
            add(key, f, ft_value, measured, estimated);
            return true;
        }
        SessionRow row{sqlite3_column_int64(raw, raw_rowid),
                       at,
                       input,
                       output,
                       cache_read,
                       cache_creation,
                       *source,
                       app,
                       nullptr,
                       nullptr,
                       key,
                       f,
                       ft_value,
                       measured,
                       estimated};
        std::tie(row.model_lower, row.model_trimmed_lower) = texts.folded(texts.get(column_text(raw, raw_model)));
        sessions.push_back(std::move(row));
        return true;
    };
    while (true) {
        auto more = scan.step();
        if (!more) return std::unexpected(db_error(more.error()));
        if (!*more) break;
        if (plain_row()) continue;
        figures_sql.reset();
        if (auto r = figures_sql.bind(1, std::int64_t{sqlite3_column_int64(raw, raw_rowid)}); !r)
            return std::unexpected(db_error(r.error()));
        auto found = figures_sql.step();
        if (!found) return std::unexpected(db_error(found.error()));
        if (!*found) continue;
        const std::int64_t at = sqlite3_column_int64(st, 0);
        // Whether l.created_at BETWEEN lo AND hi, for a value stored as a number of any kind.
        const int at_type = sqlite3_column_type(st, 0);
        const bool inside = at_type == SQLITE_INTEGER ? at >= lo && at <= hi
                            : at_type == SQLITE_FLOAT ? sqlite3_column_double(st, 0) >= static_cast<double>(lo) &&
                                                            sqlite3_column_double(st, 0) <= static_cast<double>(hi)
                                                      : false;
        const int ds_type = sqlite3_column_type(st, 22);
        const std::string_view ds = column_text(st, 22);
        const bool sane_at = at_type == SQLITE_INTEGER && at > -kSaneTime && at < kSaneTime;
        if (ds_type == SQLITE_TEXT && ds == "proxy") {
            if (!is_int(23)) {
                exotic = true;
            } else if (const std::int64_t status = sqlite3_column_int64(st, 23); status >= 200 && status < 300) {
                if (!sane_at || !is_int(24) || !is_int(25) || !is_int(26) || !is_int(27) || !is_int(28) ||
                    !is_text(1) || !is_text(29) || !(is_text(30) || sqlite3_column_type(st, 30) == SQLITE_NULL)) {
                    exotic = true;
                } else if (!exotic) {
                    TwinCandidate c{sqlite3_column_int64(st, 24), sqlite3_column_int64(st, 25),
                                    sqlite3_column_int64(st, 26), at, sqlite3_column_int64(st, 27),
                                    sqlite3_column_int64(st, 28), texts.get(column_text(st, 1)),
                                    texts.folded(texts.get(column_text(st, 29))).first, nullptr};
                    if (is_text(30)) {
                        const auto* request_trimmed = texts.folded(texts.get(column_text(st, 30))).second;
                        if (!request_trimmed->empty()) c.request_model_lower = request_trimmed;
                    }
                    candidates.push_back(c);
                }
            }
        } else if (ds_type != SQLITE_TEXT && ds_type != SQLITE_NULL) {
            exotic = true; // COALESCE keeps a number or blob; leave its comparisons to SQLite
        }
        if (!inside) continue;
        SumKey key{at, texts.get(column_text(st, 1)), texts.get(column_text(st, 2)), texts.get(column_text(st, 3)), 0};
        RollupFigures f;
        f.requests = 1;
        f.successes = sqlite3_column_int64(st, 6);
        f.cost.add_real(sqlite3_column_type(st, 7) == SQLITE_NULL ? 0.0 : sqlite3_column_double(st, 7));
        f.billed_input = sqlite3_column_int64(st, 8);
        f.output = sqlite3_column_int64(st, 9);
        f.cache_creation = sqlite3_column_int64(st, 10);
        f.cache_read = sqlite3_column_int64(st, 11);
        f.latency = sqlite3_column_int64(st, 12);
        f.speed_output = sqlite3_column_int64(st, 13);
        f.speed_generation = sqlite3_column_int64(st, 14);
        f.est_speed_output = sqlite3_column_int64(st, 15);
        f.est_speed_duration = sqlite3_column_int64(st, 16);
        f.probe_proxy = sqlite3_column_int64(st, 17);
        f.probe_session = sqlite3_column_int64(st, 18);
        const auto first_token = static_cast<std::uint64_t>(sqlite3_column_int64(st, 21));
        const bool measured = sqlite3_column_int64(st, 19) != 0, estimated = sqlite3_column_int64(st, 20) != 0;
        const auto source = ds_type == SQLITE_TEXT ? session_source_of(ds) : std::nullopt;
        if (!source) {
            add(key, f, first_token, measured, estimated);
            continue;
        }
        SessionRow s{sqlite3_column_int64(st, 31), at, sqlite3_column_int64(st, 24), sqlite3_column_int64(st, 25),
                     sqlite3_column_int64(st, 26), sqlite3_column_int64(st, 27), *source, key.app, nullptr, nullptr,
                     key, f, first_token, measured, estimated};
        if (!sane_at || !is_int(24) || !is_int(25) || !is_int(26) || !is_int(27) || !is_text(1) || !is_text(29)) {
            exotic = true;
        } else {
            std::tie(s.model_lower, s.model_trimmed_lower) = texts.folded(texts.get(column_text(st, 29)));
        }
        sessions.push_back(std::move(s));
    }
    std::sort(candidates.begin(), candidates.end(), candidate_before);
    for (SessionRow& s : sessions) {
        if (exotic) {
            twin_sql.reset();
            if (auto r = twin_sql.bind(1, s.rowid); !r) return std::unexpected(db_error(r.error()));
            auto row = twin_sql.step();
            if (!row) return std::unexpected(db_error(row.error()));
            s.key.twin = *row ? static_cast<int>(twin_sql.integer_or_zero(0)) : 0;
        } else {
            s.key.twin = twin_class_of(s, candidates, t);
        }
        add(s.key, s.figures, s.first_token, s.measured_first_token, s.estimated_first_token);
    }

    SpanSums out;
    out.quarters = std::move(quarters).sorted();
    out.app_minutes = std::move(minutes).sorted();
    SumTable hours, app_quarters, app_hours;
    for (const SumEntry& e : out.quarters) {
        hours.at({floor_div(e.key.at, 4), e.key.app, e.key.provider, e.key.model, e.key.twin}).add(e.figures);
        add_counts(app_quarters.at({e.key.at, e.key.app, t.empty, t.empty, e.key.twin}), e.figures);
        add_counts(app_hours.at({floor_div(e.key.at, 4), e.key.app, t.empty, t.empty, e.key.twin}), e.figures);
    }
    out.hours = std::move(hours).sorted();
    out.app_quarters = std::move(app_quarters).sorted();
    out.app_hours = std::move(app_hours).sorted();
    return out;
}

// One INSERT of a sum table, bound straight from the entries.
class SumWriter {
public:
    static Result<SumWriter> open(Connection& conn, const std::string& table, const char* first_column, bool span) {
        const std::string sql = fmt::format(
            "INSERT INTO {} ({}{}, app_type, provider_id, model_key, twin_class, {}) VALUES (?1{}, ?3, ?4, ?5, ?6, "
            "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23)",
            table, first_column, span ? ", to_q" : "", kFigureNames, span ? ", ?2" : "");
        auto stmt = conn.prepare(sql);
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        return SumWriter(std::move(*stmt));
    }
    Result<void> write(const SumEntry& e, std::int64_t to_q = 0) {
        sqlite3_stmt* st = m_stmt.raw();
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, e.key.at);
        sqlite3_bind_int64(st, 2, to_q);
        bind_text(3, *e.key.app);
        bind_text(4, *e.key.provider);
        bind_text(5, *e.key.model);
        sqlite3_bind_int64(st, 6, e.key.twin);
        const RollupFigures& f = e.figures;
        const __int128 u = f.cost.units;
        const std::int64_t values[kFigureCount] = {f.requests,
                                                   f.successes,
                                                   static_cast<std::int64_t>(u >> 32),
                                                   static_cast<std::int64_t>(u & 0xffffffff),
                                                   f.billed_input,
                                                   f.output,
                                                   f.cache_creation,
                                                   f.cache_read,
                                                   f.latency,
                                                   f.speed_output,
                                                   f.speed_generation,
                                                   f.est_speed_output,
                                                   f.est_speed_duration,
                                                   f.probe_proxy,
                                                   f.probe_session};
        for (int i = 0; i < kFigureCount; ++i) sqlite3_bind_int64(st, 7 + i, values[i]);
        bind_values(7 + kFigureCount, f.ft_measured, m_measured);
        bind_values(8 + kFigureCount, f.ft_estimated, m_estimated);
        if (sqlite3_step(st) != SQLITE_DONE) {
            SqlError e2{sqlite3_errcode(sqlite3_db_handle(st)), sqlite3_errmsg(sqlite3_db_handle(st))};
            sqlite3_reset(st);
            return std::unexpected(db_error(e2));
        }
        return {};
    }

private:
    explicit SumWriter(Statement stmt) : m_stmt(std::move(stmt)) {}
    void bind_text(int i, const std::string& s) {
        sqlite3_bind_text64(m_stmt.raw(), i, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    void bind_values(int i, const std::vector<std::uint64_t>& v, std::vector<unsigned char>& buffer) {
        if (v.empty()) {
            sqlite3_bind_null(m_stmt.raw(), i);
            return;
        }
        const std::size_t width = values_width(v.data(), v.size());
        buffer.resize(1 + v.size() * width);
        encode_values_to(buffer.data(), width, v.data(), v.size());
        sqlite3_bind_blob64(m_stmt.raw(), i, buffer.data(), buffer.size(), SQLITE_STATIC);
    }
    Statement m_stmt;
    std::vector<unsigned char> m_measured, m_estimated;
};

struct SumWriters {
    SumWriter quarters, hours, app_quarters, app_hours, app_minutes, days, app_days;
    static Result<SumWriters> open(Connection& conn) {
        // The column order of each table: the first key column, then (for days) to_q.
        auto q = TRY(SumWriter::open(conn, "usage_rollup_quarters", "q", false));
        auto h = TRY(SumWriter::open(conn, "usage_rollup_hours", "h", false));
        auto aq = TRY(SumWriter::open(conn, "usage_rollup_app_quarters", "q", false));
        auto ah = TRY(SumWriter::open(conn, "usage_rollup_app_hours", "h", false));
        auto am = TRY(SumWriter::open(conn, "usage_rollup_app_minutes", "m", false));
        auto d = TRY(SumWriter::open(conn, "usage_rollup_days", "from_q", true));
        auto ad = TRY(SumWriter::open(conn, "usage_rollup_app_days", "from_q", true));
        return SumWriters{std::move(q), std::move(h), std::move(aq), std::move(ah), std::move(am), std::move(d),
                          std::move(ad)};
    }
};

Result<void> write_span(SumWriters& w, const SpanSums& s) {
    for (const auto& e : s.quarters) TRY_VOID(w.quarters.write(e));
    for (const auto& e : s.hours) TRY_VOID(w.hours.write(e));
    for (const auto& e : s.app_quarters) TRY_VOID(w.app_quarters.write(e));
    for (const auto& e : s.app_hours) TRY_VOID(w.app_hours.write(e));
    for (const auto& e : s.app_minutes) TRY_VOID(w.app_minutes.write(e));
    return {};
}

// The day sums of the local days lying wholly within hours [ha, hb], gathered from the
// quarters as they are summed and written once a day is complete: what the first statistic
// over those days would otherwise build.
class DaySums {
public:
    DaySums(std::int64_t ha, std::int64_t hb) {
        const std::int64_t lo = ha * 3600, end = (hb + 1) * 3600;
        if (hb - ha < 22) return; // no local day is shorter than 23 hours
        auto day = local_date_of(lo);
        while (day) {
            const auto d0 = usage_rollup_local_day_start(day->year, day->month, day->day);
            const LocalDate next = add_days(*day, 1);
            const auto d1 = usage_rollup_local_day_start(next.year, next.month, next.day);
            if (!d0 || !d1 || *d0 >= end) break;
            day = next;
            if (*d1 > *d0 && *d0 >= lo && *d1 <= end && *d0 % kQuarter == 0 && *d1 % kQuarter == 0)
                m_days.push_back({*d0 / kQuarter, *d1 / kQuarter, {}, {}});
        }
    }
    void add(const SpanSums& s) {
        add_to(s.quarters, &Day::sums);
        add_to(s.app_quarters, &Day::app_sums);
    }
    // Writes the days that end by quarter `q_end` (all of them without one).
    Result<void> write_done(Connection& conn, SumWriters& w, std::optional<std::int64_t> q_end) {
        while (m_next < m_days.size() && (!q_end || m_days[m_next].q1 <= *q_end)) {
            Day& d = m_days[m_next++];
            for (const auto& e : std::move(d.sums).sorted()) TRY_VOID(w.days.write(e, d.q1));
            for (const auto& e : std::move(d.app_sums).sorted()) TRY_VOID(w.app_days.write(e, d.q1));
            d = Day{d.q0, d.q1, {}, {}};
            if (auto r = conn.execute("INSERT INTO usage_rollup_day_spans (from_q, to_q) VALUES (?1, ?2)", d.q0, d.q1);
                !r)
                return std::unexpected(db_error(r.error()));
        }
        return {};
    }

private:
    struct Day {
        std::int64_t q0, q1;
        SumTable sums, app_sums;
    };
    void add_to(const std::vector<SumEntry>& quarters, SumTable Day::*table) {
        std::size_t d = m_next;
        for (const SumEntry& e : quarters) {
            while (d < m_days.size() && m_days[d].q1 <= e.key.at) ++d;
            if (d >= m_days.size()) return;
            if (e.key.at < m_days[d].q0) continue;
            const SumKey& k = e.key;
            (m_days[d].*table).at({m_days[d].q0, k.app, k.provider, k.model, k.twin}).add(e.figures);
        }
    }
    std::vector<Day> m_days;
    std::size_t m_next = 0;
};

// Hours of the runs cut into pieces of about `rows_per_piece` rows, by a sample of the
// rows' times taken at evenly spaced rowids.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>> cut_runs(
    Connection& conn, const std::vector<std::pair<std::int64_t, std::int64_t>>& runs, std::size_t pieces_wanted) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    std::vector<std::int64_t> sample;
    if (pieces_wanted > 1) {
        auto extent = TRY(rollup_prepare(conn, "SELECT MIN(rowid), MAX(rowid) FROM proxy_request_logs", {}));
        auto row = extent.step();
        if (!row) return std::unexpected(db_error(row.error()));
        const std::int64_t first = extent.integer_or_zero(0), last = extent.integer_or_zero(1);
        auto probe = TRY(rollup_prepare(
            conn, "SELECT created_at FROM proxy_request_logs WHERE rowid >= ?1 ORDER BY rowid LIMIT 1", {}));
        constexpr int kSample = 2048;
        for (int i = 0; i < kSample && last >= first; ++i) {
            probe.reset();
            (void)probe.bind(1, first + static_cast<std::int64_t>((static_cast<__int128>(last - first) * i) / kSample));
            auto got = probe.step();
            if (!got) return std::unexpected(db_error(got.error()));
            if (*got && probe.column_type(0) == SQLITE_INTEGER) sample.push_back(probe.integer_or_zero(0));
        }
        std::sort(sample.begin(), sample.end());
    }
    for (const auto& [ha, hb] : runs) {
        const auto from = std::lower_bound(sample.begin(), sample.end(), ha * 3600);
        const auto to = std::upper_bound(sample.begin(), sample.end(), hb * 3600 + 3599);
        const auto in_run = static_cast<std::size_t>(to - from);
        const std::size_t pieces = std::min(pieces_wanted, std::max<std::size_t>(1, in_run * pieces_wanted / std::max<std::size_t>(1, sample.size())));
        std::int64_t start = ha;
        for (std::size_t p = 1; p < pieces; ++p) {
            const std::int64_t cut = floor_div(*(from + static_cast<std::ptrdiff_t>(in_run * p / pieces)), 3600);
            if (cut > start && cut <= hb) {
                out.emplace_back(start, cut - 1);
                start = cut;
            }
        }
        out.emplace_back(start, hb);
    }
    return out;
}

// The quarters that rows with rowid above `watermark` dirty: their own and those of their
// twin window. When every row is new (a first build) that is the one run from the oldest
// row's quarters to the newest's, read from the time index.
Result<void> new_row_quarters(Connection& conn, std::int64_t watermark, std::vector<std::int64_t>& marks,
                              std::vector<std::pair<std::int64_t, std::int64_t>>& runs) {
    const auto clamp_time = [](std::int64_t t) { return std::clamp(t, -kSaneTime, kSaneTime); };
    {
        auto extent = TRY(rollup_prepare(conn,
                                         "SELECT (SELECT MIN(rowid) FROM proxy_request_logs), (SELECT MIN(created_at) "
                                         "FROM proxy_request_logs), (SELECT MAX(created_at) FROM proxy_request_logs)",
                                         {}));
        auto row = extent.step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (extent.column_type(0) != SQLITE_INTEGER) return {};
        if (extent.integer_or_zero(0) > watermark && extent.column_type(1) == SQLITE_INTEGER &&
            extent.column_type(2) == SQLITE_INTEGER) {
            runs.emplace_back(floor_div(clamp_time(extent.integer_or_zero(1)) - 600, kQuarter),
                              floor_div(clamp_time(extent.integer_or_zero(2)) + 600, kQuarter));
            return {};
        }
    }
    auto read = TRY(rollup_prepare(conn, "SELECT created_at, rowid FROM proxy_request_logs WHERE rowid > ?1",
                                   SqlParams{watermark}));
    std::vector<std::int64_t> odd;
    const auto mark = [&](std::int64_t q) {
        if (marks.empty() || marks.back() != q) marks.push_back(q);
    };
    while (true) {
        auto more = read.step();
        if (!more) return std::unexpected(db_error(more.error()));
        if (!*more) break;
        if (read.column_type(0) != SQLITE_INTEGER) {
            odd.push_back(read.integer_or_zero(1));
            continue;
        }
        const std::int64_t t = clamp_time(read.integer_or_zero(0));
        mark(floor_div(t - 600, kQuarter));
        mark(floor_div(t, kQuarter));
        mark(floor_div(t + 600, kQuarter));
    }
    // A time stored as text or a real number: its quarters as SQLite computes them.
    if (!odd.empty()) {
        auto quarters = TRY(rollup_prepare(
            conn, fmt::format("SELECT {}, {}, {} FROM proxy_request_logs WHERE rowid = ?1", quarter_sql("created_at - 600"),
                              quarter_sql("created_at"), quarter_sql("created_at + 600")),
            {}));
        for (const std::int64_t rowid : odd) {
            quarters.reset();
            (void)quarters.bind(1, rowid);
            auto got = quarters.step();
            if (!got) return std::unexpected(db_error(got.error()));
            if (*got)
                for (int i = 0; i < 3; ++i) marks.push_back(quarters.integer_or_zero(i));
        }
    }
    return {};
}

// The cores this process may run on: readers beyond them only take turns on the same core,
// each with a page cache of its own.
std::size_t rollup_usable_cores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// Sums runs of whole hours again: drops their sums and the day sums they touch, then writes
// new ones from the raw rows. `share` allows reading on other connections (this one has no
// uncommitted changes to the request log that they would miss).
Result<void> rollup_refresh_hours(Connection& conn, const std::vector<std::pair<std::int64_t, std::int64_t>>& runs,
                                  bool share) {
    std::int64_t hours = 0;
    for (const auto& [ha, hb] : runs) {
        hours += hb - ha + 1;
        TRY_VOID(rollup_drop_days(conn, ha * 4, hb * 4 + 3));
        for (const auto& [table, column, per_hour] :
             {std::tuple{"usage_rollup_quarters", "q", 4}, std::tuple{"usage_rollup_app_quarters", "q", 4},
              std::tuple{"usage_rollup_hours", "h", 1}, std::tuple{"usage_rollup_app_hours", "h", 1},
              std::tuple{"usage_rollup_app_minutes", "m", 60}}) {
            const std::string sql = fmt::format("DELETE FROM {} WHERE {} BETWEEN ?1 AND ?2", table, column);
            if (auto r = conn.execute(sql, ha * per_hour, hb * per_hour + per_hour - 1); !r)
                return std::unexpected(db_error(r.error()));
        }
    }
    // Two days or more of hours are worth other threads; their connections read the file.
    std::size_t threads = 1;
    const std::string file = conn.main_file_path();
    if (share && hours >= 48 && !file.empty() && sqlite3_threadsafe() != 0)
        threads = std::clamp<std::size_t>(rollup_usable_cores(), 1, 8);
    // Pieces of some 20,000 rows (in a month of a million) keep each one's sums in cache.
    const auto pieces = TRY(cut_runs(conn, runs, hours >= 48 ? 48 : 1));

    const std::string scan_sql =
        fmt::format("SELECT {} FROM proxy_request_logs l WHERE l.created_at BETWEEN ?1 AND ?2", kRawSumColumns);
    const std::string figures_sql =
        fmt::format("SELECT {} FROM proxy_request_logs l WHERE l.rowid = ?1", rollup_row_columns(true));
    const std::string twin_sql = fmt::format("SELECT {} FROM proxy_request_logs l WHERE l.rowid = ?1", twin_class_sql());
    struct Reader {
        Connection own; // closed last
        Statement scan, figures, twin;
    };
    std::vector<Reader> readers;
    for (std::size_t i = 0; threads > 1 && i < threads; ++i) {
        auto opened = Connection::open(file, OpenMode::ReadOnly);
        if (!opened) break;
        auto scan = opened->prepare(scan_sql);
        auto figures = opened->prepare(figures_sql);
        auto twin = opened->prepare(twin_sql);
        if (!scan || !figures || !twin) break;
        readers.push_back({std::move(*opened), std::move(*scan), std::move(*figures), std::move(*twin)});
    }
    TextPool pool;
    const TwinTexts texts(pool);
    auto writers = TRY(SumWriters::open(conn));
    std::vector<Result<SpanSums>> done(pieces.size(), SpanSums{});
    std::vector<char> ready(pieces.size(), 0);
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<std::size_t> next{0};
    const bool threaded = readers.size() > 1;
    std::size_t written = 0;                   // pieces written, under the mutex
    bool stop = false;
    const auto work = [&](Reader& r) {
        TextCache cache(pool);
        for (std::size_t i; (i = next.fetch_add(1)) < pieces.size();) {
            // Readers run at most a few pieces ahead of the writing: what waits is held in memory.
            if (threaded) {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || i < written + readers.size() + 1; });
                if (stop) return;
            }
            auto sums = sum_span(r.scan, r.figures, r.twin, cache, texts, pieces[i].first, pieces[i].second);
            r.scan.reset();
            std::lock_guard lock(mutex);
            done[i] = std::move(sums);
            ready[i] = 1;
            changed.notify_all();
        }
    };
    Result<void> outcome;
    {
        std::vector<std::jthread> pool_threads;
        // Without other readers this thread reads each piece just before writing it, so that
        // only one piece's sums are held at a time.
        std::optional<Reader> inline_reader;
        std::optional<TextCache> inline_cache;
        if (threaded) {
            for (auto& r : readers) pool_threads.emplace_back(work, std::ref(r));
        } else {
            auto own = TRY(rollup_prepare(conn, scan_sql, {}));
            auto figures = TRY(rollup_prepare(conn, figures_sql, {}));
            auto twin = TRY(rollup_prepare(conn, twin_sql, {}));
            inline_reader.emplace(Reader{Connection(), std::move(own), std::move(figures), std::move(twin)});
            inline_cache.emplace(pool);
        }
        // Pieces are written in time order as they come in; those of a run stay until its
        // days are summed. A failure stops the readers after their current piece.
        std::size_t piece = 0;
        for (const auto& [ha, hb] : runs) {
            DaySums days(ha, hb);
            while (outcome && piece < pieces.size() && pieces[piece].second <= hb) {
                if (inline_reader) {
                    done[piece] = sum_span(inline_reader->scan, inline_reader->figures, inline_reader->twin,
                                           *inline_cache, texts, pieces[piece].first, pieces[piece].second);
                    inline_reader->scan.reset();
                } else {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return ready[piece] != 0; });
                }
                if (!done[piece]) {
                    outcome = std::unexpected(done[piece].error());
                } else if (auto w = write_span(writers, *done[piece]); !w) {
                    outcome = w;
                } else {
                    days.add(*done[piece]);
                    outcome = days.write_done(conn, writers, (pieces[piece].second + 1) * 4);
                }
                {
                    std::lock_guard lock(mutex);
                    done[piece] = SpanSums{};
                    written = ++piece;
                }
                changed.notify_all();
            }
            if (outcome) outcome = days.write_done(conn, writers, std::nullopt);
            if (!outcome) {
                next.store(pieces.size());
                {
                    std::lock_guard lock(mutex);
                    stop = true;
                }
                changed.notify_all();
                break;
            }
        }
    }
    return outcome;
}

} // namespace

void RollupCost::add_real(double value) {
    if (!std::isfinite(value) || value == 0.0) return;
    int exp = 0;
    const double mant = std::frexp(std::fabs(value), &exp); // |value| = mant * 2^exp, mant in [0.5, 1)
    const auto m = static_cast<__int128>(std::ldexp(mant, 53));
    const int shift = exp - 53 + 60;
    __int128 v = 0;
    // The stored halves hold sums below 2^34 dollars; a row claiming more is not a price.
    if (exp > 34) return;
    if (shift >= 0) v = m << shift;
    else if (shift > -64) v = m >> -shift;
    units += value < 0 ? -v : v;
}

double RollupCost::to_real() const {
    return static_cast<double>(static_cast<long double>(units) / static_cast<long double>(static_cast<__int128>(1) << 60));
}

void RollupFigures::add(const RollupFigures& o) {
    requests += o.requests;
    successes += o.successes;
    cost.units += o.cost.units;
    billed_input += o.billed_input;
    output += o.output;
    cache_creation += o.cache_creation;
    cache_read += o.cache_read;
    latency += o.latency;
    speed_output += o.speed_output;
    speed_generation += o.speed_generation;
    est_speed_output += o.est_speed_output;
    est_speed_duration += o.est_speed_duration;
    probe_proxy += o.probe_proxy;
    probe_session += o.probe_session;
    ft_measured.insert(ft_measured.end(), o.ft_measured.begin(), o.ft_measured.end());
    ft_estimated.insert(ft_estimated.end(), o.ft_estimated.begin(), o.ft_estimated.end());
}

Result<void> usage_rollup_catch_up(Connection& conn) {
    // Once per connection: defining a function again makes SQLite parse every statement of
    // the connection anew at its next step, the kept ones of prepare_cached included.
    static char registered_tag;
    if (sqlite3_get_clientdata(conn.raw(), "quvix_rollup_values") != &registered_tag) {
        if (sqlite3_create_function_v2(conn.raw(), "quvix_rollup_values", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                       nullptr, nullptr, values_step, values_final, nullptr) != SQLITE_OK)
            return AppError::database(
                fmt::format("Registering the first-token function failed: {}", conn.last_error()));
        (void)sqlite3_set_clientdata(conn.raw(), "quvix_rollup_values", &registered_tag, nullptr);
    }
    // Other connections see the request log as this one does unless a transaction of the
    // caller's is open.
    const bool share = !conn.in_transaction();
    return in_savepoint(conn, "usage_rollup", [&]() -> Result<void> {
        if (!TRY(rollup_ready(conn))) TRY_VOID(rollup_create(conn));
        auto state = TRY(rollup_prepare(conn,
                                        "SELECT watermark, (SELECT COALESCE(MAX(rowid), 0) FROM proxy_request_logs) "
                                        "FROM usage_rollup_state WHERE id = 1",
                                        {}));
        auto row = state.step();
        if (!row) return std::unexpected(db_error(row.error()));
        const std::int64_t watermark = state.integer_or_zero(0);
        const std::int64_t newest = state.integer_or_zero(1);
        state.reset();
        std::vector<std::int64_t> marks;
        std::vector<std::pair<std::int64_t, std::int64_t>> quarter_runs;
        if (newest > watermark) TRY_VOID(new_row_quarters(conn, watermark, marks, quarter_runs));
        {
            auto read = TRY(rollup_prepare(conn, "SELECT q FROM usage_rollup_dirty", {}));
            while (true) {
                auto more = read.step();
                if (!more) return std::unexpected(db_error(more.error()));
                if (!*more) break;
                marks.push_back(read.integer_or_zero(0));
            }
        }
        std::sort(marks.begin(), marks.end());
        marks.erase(std::unique(marks.begin(), marks.end()), marks.end());
        for (const auto& run : index_runs(marks)) quarter_runs.push_back(run);
        // Runs of quarters give runs of whole hours; neighbouring runs may share one.
        std::vector<std::pair<std::int64_t, std::int64_t>> hour_runs;
        for (const auto& [qa, qb] : quarter_runs) hour_runs.emplace_back(floor_div(qa, 4), floor_div(qb, 4));
        std::sort(hour_runs.begin(), hour_runs.end());
        std::vector<std::pair<std::int64_t, std::int64_t>> merged;
        for (const auto& [ha, hb] : hour_runs) {
            if (!merged.empty() && merged.back().second + 1 >= ha) merged.back().second = std::max(merged.back().second, hb);
            else merged.emplace_back(ha, hb);
        }
        if (!merged.empty()) {
            TRY_VOID(rollup_refresh_hours(conn, merged, share));
            TRY_VOID(rollup_exec(conn, "DELETE FROM usage_rollup_dirty"));
        }
        if (newest != watermark) {
            if (auto r = conn.execute("UPDATE usage_rollup_state SET watermark = ?1 WHERE id = 1", newest); !r)
                return std::unexpected(db_error(r.error()));
        }
        return {};
    });
}

Result<std::vector<RollupGroup>> usage_rollup_sum(Connection& conn, std::optional<std::int64_t> start,
                                                  std::optional<std::int64_t> end, RollupTwinMode mode,
                                                  const RollupFilters& filters, bool by_group, bool with_first_tokens,
                                                  RollupKeys keys) {
    auto all = TRY(usage_rollup_sum_ranges(conn, {{start.value_or(kTimeMin), end.value_or(kTimeMax)}}, mode, filters,
                                           by_group, with_first_tokens, keys));
    return std::move(all.front());
}

Result<std::vector<std::vector<RollupGroup>>>
usage_rollup_sum_ranges(Connection& conn, const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges,
                        RollupTwinMode mode, const RollupFilters& filters, bool by_group, bool with_first_tokens,
                        RollupKeys keys) {
    const std::vector<int> classes = classes_of(mode);
    using GroupKey = std::tuple<std::string, std::string, std::string>;
    const auto group_key = [&](std::string app, std::string provider, std::string model) {
        if (!by_group) return GroupKey{};
        if (keys == RollupKeys::model) return GroupKey{std::string(), std::string(), std::move(model)};
        if (keys == RollupKeys::app_provider) return GroupKey{std::move(app), std::move(provider), std::string()};
        return GroupKey{std::move(app), std::move(provider), std::move(model)};
    };
    std::vector<std::map<GroupKey, RollupGroup>> groups(ranges.size());
    const auto add = [&](std::size_t tag, GroupKey&& key, const std::string& name, RollupFigures& f) {
        auto [it, fresh] = groups[tag].try_emplace(std::move(key));
        if (!fresh) return it->second.figures.add(f);
        if (by_group) {
            it->second.app_type = std::get<0>(it->first);
            it->second.provider_id = std::get<1>(it->first);
            it->second.model_key = std::get<2>(it->first);
            it->second.provider_name = name;
        }
        it->second.figures = std::move(f);
    };

    std::int64_t qmin = 0, qmax = -1;
    {
        auto extent = TRY(rollup_prepare(
            conn, "SELECT (SELECT MIN(q) FROM usage_rollup_quarters), (SELECT MAX(q) FROM usage_rollup_quarters)", {}));
        auto row = extent.step();
        if (!row) return std::unexpected(db_error(row.error()));
        if (*row && !extent.is_null(0)) {
            qmin = extent.integer_or_zero(0);
            qmax = extent.integer_or_zero(1);
        }
    }

    // Raw edges (tagged, in time order) and pieces of every range.
    struct Edge {
        std::int64_t lo, hi;
        std::size_t tag;
    };
    std::vector<Edge> edges;
    std::vector<std::pair<std::size_t, Piece>> pieces;
    // Totals without a provider or model filter read the narrow family, which also has minutes.
    const bool narrow = !by_group && !filters.provider_name && !filters.model;
    const char* fam = narrow ? kFamilies[1] : kFamilies[0];
    const auto push_edge = [&](std::int64_t lo, std::int64_t hi, std::size_t tag) {
        const std::int64_t ma = ceil_div(lo, 60), mb = floor_div(hi + 1, 60);
        if (!narrow || ma >= mb) return edges.push_back({lo, hi, tag});
        if (lo < ma * 60) edges.push_back({lo, ma * 60 - 1, tag});
        pieces.push_back({tag, Piece{Piece::minute, ma, mb}});
        if (mb * 60 <= hi) edges.push_back({mb * 60, hi, tag});
    };
    for (std::size_t tag = 0; tag < ranges.size(); ++tag) {
        const std::int64_t lo = std::clamp(ranges[tag].first, kTimeMin, kTimeMax);
        const std::int64_t hi = std::clamp(ranges[tag].second, kTimeMin, kTimeMax);
        if (lo > hi) continue;
        std::int64_t qa = ceil_div(lo, kQuarter), qb = floor_div(hi + 1, kQuarter);
        if (qa >= qb) {
            push_edge(lo, hi, tag);
            continue;
        }
        if (lo < qa * kQuarter) push_edge(lo, qa * kQuarter - 1, tag);
        if (qb * kQuarter <= hi) push_edge(qb * kQuarter, hi, tag);
        qa = std::max(qa, qmin);
        qb = std::min(qb, qmax + 1);
        if (qa >= qb) continue;
        std::vector<Piece> own;
        // Whole local days inside the range are read from their day sums.
        std::int64_t cursor = qa;
        auto day = local_date_of(qa * kQuarter);
        while (day) {
            const auto d0 = usage_rollup_local_day_start(day->year, day->month, day->day);
            const LocalDate next = add_days(*day, 1);
            const auto d1 = usage_rollup_local_day_start(next.year, next.month, next.day);
            if (!d0 || !d1 || *d0 >= qb * kQuarter) break;
            if (*d1 > *d0 && *d0 % kQuarter == 0 && *d1 % kQuarter == 0 && *d0 >= cursor * kQuarter &&
                *d1 <= qb * kQuarter && rollup_ensure_day(conn, *d0 / kQuarter, *d1 / kQuarter)) {
                push_quarter_gap(own, cursor, *d0 / kQuarter);
                if (!own.empty() && own.back().level == Piece::day && own.back().b == *d0 / kQuarter)
                    own.back().b = *d1 / kQuarter;
                else own.push_back({Piece::day, *d0 / kQuarter, *d1 / kQuarter});
                cursor = *d1 / kQuarter;
            }
            day = next;
        }
        push_quarter_gap(own, cursor, qb);
        for (const auto& p : own) pieces.emplace_back(tag, p);
    }

    if (!edges.empty()) {
        // One statement, run once per edge with its bounds.
        std::vector<std::string> conds{"l.created_at BETWEEN ?1 AND ?2"};
        SqlParams params{std::int64_t{0}, std::int64_t{0}};
        if (filters.app_type) {
            conds.push_back(fold_app_type_sql("l") + " = ?3");
            params.emplace_back(*filters.app_type);
        }
        std::vector<std::string> more_conds;
        SqlParams more_params;
        push_provider_model_filters(more_conds, more_params, "l", "p", filters.provider_name, filters.model);
        for (std::size_t i = 0; i < more_conds.size(); ++i) {
            std::string c = more_conds[i];
            c.replace(c.rfind('?'), 1, "?" + std::to_string(params.size() + 1));
            conds.push_back(std::move(c));
            params.push_back(more_params[i]);
        }
        // The same text for every statistic of the same filters: kept with the connection.
        auto stmt = TRY(rollup_bind(conn.prepare_cached(fmt::format("SELECT {} FROM proxy_request_logs l LEFT JOIN "
                                                                    "providers p ON l.provider_id = p.id AND "
                                                                    "l.app_type = p.app_type {}",
                                                                    rollup_row_columns(), where_clause(conds))),
                                    params));
        RawRow row;
        for (const auto& e : edges) {
            stmt.reset(); // also clears the bindings
            params[0] = e.lo;
            params[1] = e.hi;
            if (auto r = bind_params(stmt, params); !r) return std::unexpected(db_error(r.error()));
            while (true) {
                auto more = stmt.step();
                if (!more) return std::unexpected(db_error(more.error()));
                if (!*more) break;
                rollup_read_row(stmt, row);
                if (std::find(classes.begin(), classes.end(), row.twin_class) == classes.end()) continue;
                if (!with_first_tokens) {
                    row.figures.ft_measured.clear();
                    row.figures.ft_estimated.clear();
                }
                add(e.tag, group_key(row.app_type, row.provider_id, row.model_key), row.provider_name, row.figures);
            }
        }
    }

    if (!pieces.empty()) {
        std::vector<std::string> conds;
        std::string class_list;
        for (int c : classes) class_list += (class_list.empty() ? "" : ", ") + std::to_string(c);
        conds.push_back(fmt::format("r.twin_class IN ({})", class_list));
        SqlParams params;
        if (filters.app_type) {
            conds.push_back(fold_app_type_sql("r") + " = ?");
            params.emplace_back(*filters.app_type);
        }
        if (filters.provider_name) {
            conds.push_back(provider_display_name_sql("p2", "r") + " = ?");
            params.emplace_back(*filters.provider_name);
        }
        if (filters.model) {
            conds.push_back("r.model_key = ?");
            params.emplace_back(*filters.model);
        }
        std::string union_sql;
        for (const auto& [tag, p] : pieces) {
            if (!union_sql.empty()) union_sql += " UNION ALL ";
            std::string arm = piece_sql(p, fam);
            union_sql += "SELECT " + std::to_string(tag) + " AS tag, " + arm.substr(7);
        }
        const bool join = by_group || filters.provider_name;
        const std::string sql = fmt::format(
            "SELECT r.tag, r.app_type, r.provider_id, r.model_key, {name}, {sums} FROM ({pieces}) r {join} "
            "{where} {group}",
            fmt::arg("name", join ? provider_display_name_sql("p2", "r") : "''"),
            // First-token times are gathered row by row here rather than joined in SQL.
            fmt::arg("sums", with_first_tokens ? kFigureNames : std::string(kFigureSums) + ", NULL, NULL"),
            fmt::arg("pieces", union_sql),
            fmt::arg("join", join ? "LEFT JOIN providers p2 ON r.provider_id = p2.id AND r.app_type = p2.app_type" : ""),
            fmt::arg("where", where_clause(conds)),
            fmt::arg("group", with_first_tokens ? ""
                              : by_group      ? "GROUP BY r.tag, r.app_type, r.provider_id, r.model_key"
                                              : "GROUP BY r.tag"));
        auto stmt = TRY(rollup_prepare(conn, sql, params));
        std::map<RollupGroup*, PendingFirstTokens> pending;
        while (true) {
            auto more = stmt.step();
            if (!more) return std::unexpected(db_error(more.error()));
            if (!*more) break;
            const auto tag = static_cast<std::size_t>(stmt.integer_or_zero(0));
            if (tag >= groups.size()) continue;
            auto [it, fresh] =
                groups[tag].try_emplace(group_key(stmt.text_or_empty(1), stmt.text_or_empty(2), stmt.text_or_empty(3)));
            if (fresh && by_group) {
                it->second.app_type = std::get<0>(it->first);
                it->second.provider_id = std::get<1>(it->first);
                it->second.model_key = std::get<2>(it->first);
                it->second.provider_name = stmt.text_or_empty(4);
            }
            add_figures_from(stmt, 5, it->second.figures, with_first_tokens ? &pending[&it->second] : nullptr);
        }
        for (const auto& [group, blobs] : pending) blobs.decode_into(group->figures);
    }
    std::vector<std::vector<RollupGroup>> out(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i)
        for (auto& [key, g] : groups[i]) out[i].push_back(std::move(g));
    return out;
}

Result<RollupTwinMode> usage_rollup_twin_mode(Connection& conn, std::optional<std::int64_t> start,
                                              std::optional<std::int64_t> end) {
    const auto widen = [](std::int64_t v, std::int64_t by) {
        if (by > 0 && v > INT64_MAX - by) return INT64_MAX;
        if (by < 0 && v < INT64_MIN - by) return INT64_MIN;
        return v + by;
    };
    const std::int64_t lo = start ? widen(*start, -600) : kTimeMin;
    const std::int64_t hi = end ? widen(*end, 600) : kTimeMax;
    const auto sums = TRY(usage_rollup_sum(conn, lo, hi, RollupTwinMode::keep_all, {}, false));
    const std::int64_t proxy = sums.empty() ? 0 : sums.front().figures.probe_proxy;
    const std::int64_t session = sums.empty() ? 0 : sums.front().figures.probe_session;
    if (proxy == 0 || session == 0) return RollupTwinMode::keep_all;
    if (session < proxy) return RollupTwinMode::per_row;
    return RollupTwinMode::set;
}

} // namespace quvix::database
