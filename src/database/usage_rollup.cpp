#include "database/usage_rollup.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include <cstring>

#include <fmt/format.h>
#include <sqlite3.h>

#include "database/database.h"
#include "database/local_time.h"
#include "database/usage_sql.h"

namespace quvix::database {

namespace {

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

// First-token times travel as blobs, in no particular order: a median only needs them all,
// and quvix_rollup_values() concatenates them across rows. Reading these blobs is most of a
// per-provider or per-model statistic's time, so a blob stores its values in the narrowest
// width that holds them all: one leading byte gives the width (2, 4 or 8 bytes), then the
// values in native order. First-token times are milliseconds, nearly always under 65,536.
constexpr std::size_t value_width(std::uint64_t largest) {
    return largest <= 0xffff ? 2 : largest <= 0xffffffffu ? 4 : 8;
}
template <class Wide> void encode_as(unsigned char* out, const std::uint64_t* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto w = static_cast<Wide>(v[i]);
        std::memcpy(out + i * sizeof(Wide), &w, sizeof(Wide));
    }
}
std::size_t values_width(const std::uint64_t* v, std::size_t n) {
    std::uint64_t largest = 0;
    for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, v[i]);
    return value_width(largest);
}
// Writes the 1 + n * width bytes of the encoded form to `out`.
void encode_values_to(unsigned char* out, std::size_t width, const std::uint64_t* v, std::size_t n) {
    out[0] = static_cast<unsigned char>(width);
    if (width == 2) encode_as<std::uint16_t>(out + 1, v, n);
    else if (width == 4) encode_as<std::uint32_t>(out + 1, v, n);
    else if (n) std::memcpy(out + 1, v, n * sizeof(std::uint64_t));
}
Blob encode_values(const std::vector<std::uint64_t>& v) {
    Blob b;
    const std::size_t width = values_width(v.data(), v.size());
    b.bytes.resize(1 + v.size() * width);
    encode_values_to(b.bytes.data(), width, v.data(), v.size());
    return b;
}
template <class Wide> void decode_as(std::uint64_t* into, const unsigned char* in, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        Wide w;
        std::memcpy(&w, in + i * sizeof(Wide), sizeof(Wide));
        into[i] = w;
    }
}
// A blob of any other shape (not ours) adds nothing.
void append_values(std::vector<std::uint64_t>& into, const void* data, std::size_t bytes) {
    if (bytes < 1 || !data) return;
    const auto* in = static_cast<const unsigned char*>(data);
    const std::size_t width = in[0];
    if (width != 2 && width != 4 && width != 8) return;
    const std::size_t n = (bytes - 1) / width;
    const std::size_t at = into.size();
    into.resize(at + n);
    if (width == 2) decode_as<std::uint16_t>(into.data() + at, in + 1, n);
    else if (width == 4) decode_as<std::uint32_t>(into.data() + at, in + 1, n);
    else if (n) std::memcpy(into.data() + at, in + 1, n * sizeof(std::uint64_t));
}

void values_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto** acc = static_cast<std::vector<std::uint64_t>**>(sqlite3_aggregate_context(ctx, sizeof(void*)));
    if (!acc) return sqlite3_result_error_nomem(ctx);
    if (!*acc) *acc = new std::vector<std::uint64_t>();
    if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) return;
    append_values(**acc, sqlite3_value_blob(argv[0]), static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
}
void values_final(sqlite3_context* ctx) {
    auto** acc = static_cast<std::vector<std::uint64_t>**>(sqlite3_aggregate_context(ctx, 0));
    if (!acc || !*acc || (*acc)->empty()) {
        sqlite3_result_null(ctx);
    } else {
        const auto& v = **acc;
        // Encoded straight into the buffer SQLite takes over.
        const std::size_t width = values_width(v.data(), v.size());
        const std::size_t bytes = 1 + v.size() * width;
        auto* out = static_cast<unsigned char*>(sqlite3_malloc64(bytes));
        if (!out) {
            sqlite3_result_error_nomem(ctx);
        } else {
            encode_values_to(out, width, v.data(), v.size());
            sqlite3_result_blob64(ctx, out, bytes, sqlite3_free);
        }
    }
    if (acc && *acc) delete *acc;
}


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

// Per-row figures of the request log (alias l, providers joined as p), in the column order
// rollup_read_row expects. The twin class: 1 for a session entry with a proxy twin under the
// per-row rule, 2 for an OpenCode entry with a twin under the set rule (which alone removes
// OpenCode entries and lets them match with no cache-creation tokens), else 0.
std::string rollup_row_columns() {
    const std::string ds = data_source_sql("l");
    const std::string pds = data_source_sql("dedup_p");
    const std::string twin_class = fmt::format(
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
        "END, MAX(COALESCE(l.first_token_ms, 0), 0)",
        fmt::arg("mft", measured_first_token_sql("l")), fmt::arg("eft", estimated_first_token_sql("l")),
        fmt::arg("mk", model_key_sql("l")), fmt::arg("name", provider_display_name_sql("p", "l")),
        fmt::arg("twin", twin_class), fmt::arg("billed", billed_input_sql("l")), fmt::arg("m", measured),
        fmt::arg("e", estimated), fmt::arg("ds", ds));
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

Result<Statement> rollup_prepare(Connection& conn, const std::string& sql, const SqlParams& params) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto b = bind_params(*stmt, params); !b) return std::unexpected(db_error(b.error()));
    return std::move(*stmt);
}

void bind_figures(Statement& st, int first, const RollupFigures& f) {
    const __int128 u = f.cost.units;
    const std::int64_t hi = static_cast<std::int64_t>(u >> 32);
    const std::int64_t lo = static_cast<std::int64_t>(u & 0xffffffff);
    const std::int64_t values[kFigureCount] = {f.requests,       f.successes,        hi,
                                               lo,               f.billed_input,     f.output,
                                               f.cache_creation, f.cache_read,       f.latency,
                                               f.speed_output,   f.speed_generation, f.est_speed_output,
                                               f.est_speed_duration, f.probe_proxy,  f.probe_session};
    for (int i = 0; i < kFigureCount; ++i) (void)st.bind(first + i, values[i]);
    const auto bind_values = [&](int at, const std::vector<std::uint64_t>& v) {
        if (v.empty()) (void)st.bind(at, nullptr);
        else (void)st.bind(at, encode_values(v));
    };
    bind_values(first + kFigureCount, f.ft_measured);
    bind_values(first + kFigureCount + 1, f.ft_estimated);
}

// Reads kFigureCount sums from column `first` on.
RollupFigures read_figures(const Statement& s, int first) {
    RollupFigures f;
    f.requests = s.integer_or_zero(first);
    f.successes = s.integer_or_zero(first + 1);
    f.cost.units = static_cast<__int128>(s.integer_or_zero(first + 2)) * (static_cast<__int128>(1) << 32) +
                   static_cast<__int128>(s.integer_or_zero(first + 3));
    f.billed_input = s.integer_or_zero(first + 4);
    f.output = s.integer_or_zero(first + 5);
    f.cache_creation = s.integer_or_zero(first + 6);
    f.cache_read = s.integer_or_zero(first + 7);
    f.latency = s.integer_or_zero(first + 8);
    f.speed_output = s.integer_or_zero(first + 9);
    f.speed_generation = s.integer_or_zero(first + 10);
    f.est_speed_output = s.integer_or_zero(first + 11);
    f.est_speed_duration = s.integer_or_zero(first + 12);
    f.probe_proxy = s.integer_or_zero(first + 13);
    f.probe_session = s.integer_or_zero(first + 14);
    for (int i : {0, 1}) {
        const int at = first + kFigureCount + i;
        if (s.column_type(at) != SQLITE_BLOB) continue;
        const void* data = sqlite3_column_blob(s.raw(), at);
        append_values(i == 0 ? f.ft_measured : f.ft_estimated, data,
                      static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), at)));
    }
    return f;
}

// Sums the raw rows of quarters [qa, qb] again.
Result<void> rollup_refresh_quarters(Connection& conn, std::int64_t qa, std::int64_t qb) {
    if (auto r = conn.execute("DELETE FROM usage_rollup_quarters WHERE q BETWEEN ?1 AND ?2", qa, qb); !r)
        return std::unexpected(db_error(r.error()));
    auto read = TRY(rollup_prepare(
        conn,
        fmt::format("SELECT {} FROM proxy_request_logs l LEFT JOIN providers p ON l.provider_id = p.id AND l.app_type "
                    "= p.app_type WHERE l.created_at BETWEEN ?1 AND ?2 ORDER BY l.created_at",
                    rollup_row_columns()),
        SqlParams{qa * kQuarter, qb * kQuarter + kQuarter - 1}));
    auto insert = conn.prepare(fmt::format("INSERT INTO usage_rollup_quarters (q, app_type, provider_id, model_key, "
                                           "twin_class, {}) VALUES (?1, ?2, ?3, ?4, ?5, {})",
                                           kFigureNames,
                                           "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22"));
    if (!insert) return std::unexpected(db_error(insert.error()));
    if (auto r = conn.execute("DELETE FROM usage_rollup_app_minutes WHERE m BETWEEN ?1 AND ?2", qa * 15, qb * 15 + 14);
        !r)
        return std::unexpected(db_error(r.error()));
    auto insert_minute = conn.prepare(fmt::format("INSERT INTO usage_rollup_app_minutes (m, app_type, provider_id, "
                                                  "model_key, twin_class, {}) VALUES (?1, ?2, '', '', ?5, {})",
                                                  kFigureNames,
                                                  "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
                                                  "?20, ?21, ?22"));
    if (!insert_minute) return std::unexpected(db_error(insert_minute.error()));
    std::map<std::pair<std::string, int>, RollupFigures> minutes;
    std::int64_t current_minute = 0;
    const auto flush_minutes = [&]() -> Result<void> {
        for (const auto& [key, f] : minutes) {
            insert_minute->reset();
            (void)insert_minute->bind(1, current_minute);
            (void)insert_minute->bind(2, key.first);
            (void)insert_minute->bind(5, static_cast<std::int64_t>(key.second));
            bind_figures(*insert_minute, 6, f);
            if (auto r = insert_minute->run(); !r) return std::unexpected(db_error(r.error()));
        }
        minutes.clear();
        return {};
    };
    using Key = std::tuple<std::string, std::string, std::string, int>;
    std::map<Key, RollupFigures> groups;
    std::int64_t current = 0;
    const auto flush = [&]() -> Result<void> {
        for (const auto& [key, f] : groups) {
            insert->reset();
            (void)insert->bind(1, current);
            (void)insert->bind(2, std::get<0>(key));
            (void)insert->bind(3, std::get<1>(key));
            (void)insert->bind(4, std::get<2>(key));
            (void)insert->bind(5, static_cast<std::int64_t>(std::get<3>(key)));
            bind_figures(*insert, 6, f);
            if (auto r = insert->run(); !r) return std::unexpected(db_error(r.error()));
        }
        groups.clear();
        return {};
    };
    RawRow row;
    while (true) {
        auto more = read.step();
        if (!more) return std::unexpected(db_error(more.error()));
        if (!*more) break;
        rollup_read_row(read, row);
        const std::int64_t q = floor_div(row.created_at, kQuarter);
        if (q != current) {
            TRY_VOID(flush());
            current = q;
        }
        const std::int64_t m = floor_div(row.created_at, 60);
        if (m != current_minute) {
            TRY_VOID(flush_minutes());
            current_minute = m;
        }
        RollupFigures plain = row.figures;
        plain.ft_measured.clear();
        plain.ft_estimated.clear();
        minutes[{row.app_type, row.twin_class}].add(plain);
        groups[Key{row.app_type, row.provider_id, row.model_key, row.twin_class}].add(row.figures);
    }
    TRY_VOID(flush_minutes());
    TRY_VOID(flush());
    if (auto r = conn.execute("DELETE FROM usage_rollup_app_quarters WHERE q BETWEEN ?1 AND ?2", qa, qb); !r)
        return std::unexpected(db_error(r.error()));
    const std::string app_sql = fmt::format(
        "INSERT INTO usage_rollup_app_quarters (q, app_type, provider_id, model_key, twin_class, {}) SELECT q, "
        "app_type, '', '', twin_class, {}, NULL, NULL FROM usage_rollup_quarters WHERE q BETWEEN ?1 AND ?2 GROUP BY q, "
        "app_type, twin_class",
        kFigureNames, kFigureSums);
    if (auto r = conn.execute(app_sql, qa, qb); !r) return std::unexpected(db_error(r.error()));
    return {};
}

Result<void> rollup_refresh_hours(Connection& conn, std::int64_t ha, std::int64_t hb) {
    for (const char* fam : kFamilies) {
        if (auto r = conn.execute(fmt::format("DELETE FROM {}hours WHERE h BETWEEN ?1 AND ?2", fam), ha, hb); !r)
            return std::unexpected(db_error(r.error()));
        const std::string sql = fmt::format(
            "INSERT INTO {0}hours (h, app_type, provider_id, model_key, twin_class, {1}) SELECT (q - ((q % 4) + 4) "
            "% 4) / 4 AS hh, app_type, provider_id, model_key, twin_class, {2}, {3} FROM {0}quarters WHERE q "
            "BETWEEN ?1 AND ?2 GROUP BY hh, app_type, provider_id, model_key, twin_class",
            fam, kFigureNames, kFigureSums, kFirstTokenSums);
        if (auto r = conn.execute(sql, ha * 4, hb * 4 + 3); !r) return std::unexpected(db_error(r.error()));
    }
    return {};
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

bool same_date(const LocalDate& a, const LocalDate& b) { return a.year == b.year && a.month == b.month && a.day == b.day; }
bool date_before(const LocalDate& a, const LocalDate& b) {
    return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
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

std::optional<std::int64_t> usage_rollup_local_day_start(int year, int month, int day) {
    const LocalDate want{year, month, day};
    if (const auto t = local_wall_time_to_unix(year, month, day, 0, 0)) {
        const auto at = local_date_of(*t), before = local_date_of(*t - 1);
        if (at && before && same_date(*at, want) && date_before(*before, want)) return t;
    }
    // Midnight skipped by a clock change: the first second of the date, found by bisection.
    std::int64_t lo = days_between(LocalDate{1970, 1, 1}, want) * 86400 - 3 * 86400, hi = lo + 6 * 86400;
    while (lo < hi) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        const auto d = local_date_of(mid);
        if (!d) return std::nullopt;
        if (date_before(*d, want)) lo = mid + 1;
        else hi = mid;
    }
    const auto d = local_date_of(lo);
    if (!d || !same_date(*d, want)) return std::nullopt;
    return lo;
}

Result<void> usage_rollup_catch_up(Connection& conn) {
    if (sqlite3_create_function_v2(conn.raw(), "quvix_rollup_values", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   nullptr, values_step, values_final, nullptr) != SQLITE_OK)
        return AppError::database(fmt::format("Registering the first-token function failed: {}", conn.last_error()));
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
        if (newest > watermark) {
            const std::string sql = fmt::format(
                "INSERT OR IGNORE INTO usage_rollup_dirty (q) SELECT DISTINCT {} FROM proxy_request_logs WHERE rowid > "
                "?1 UNION SELECT DISTINCT {} FROM proxy_request_logs WHERE rowid > ?1 UNION SELECT DISTINCT {} FROM "
                "proxy_request_logs WHERE rowid > ?1",
                quarter_sql("created_at - 600"), quarter_sql("created_at"), quarter_sql("created_at + 600"));
            if (auto r = conn.execute(sql, watermark); !r) return std::unexpected(db_error(r.error()));
        }
        std::vector<std::int64_t> dirty;
        {
            auto read = TRY(rollup_prepare(conn, "SELECT q FROM usage_rollup_dirty ORDER BY q", {}));
            while (true) {
                auto more = read.step();
                if (!more) return std::unexpected(db_error(more.error()));
                if (!*more) break;
                dirty.push_back(read.integer_or_zero(0));
            }
        }
        if (!dirty.empty()) {
            for (const auto& [qa, qb] : index_runs(dirty)) {
                TRY_VOID(rollup_refresh_quarters(conn, qa, qb));
                TRY_VOID(rollup_drop_days(conn, qa, qb));
            }
            // Runs of quarters give runs of hours; the ends of neighbouring runs may share one.
            std::vector<std::pair<std::int64_t, std::int64_t>> hour_runs;
            for (const auto& [qa, qb] : index_runs(dirty)) {
                const std::int64_t ha = floor_div(qa, 4), hb = floor_div(qb, 4);
                if (!hour_runs.empty() && hour_runs.back().second + 1 >= ha)
                    hour_runs.back().second = std::max(hour_runs.back().second, hb);
                else hour_runs.emplace_back(ha, hb);
            }
            for (const auto& [ha, hb] : hour_runs) TRY_VOID(rollup_refresh_hours(conn, ha, hb));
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
                                                  const RollupFilters& filters, bool by_group, bool with_first_tokens) {
    auto all = TRY(usage_rollup_sum_ranges(conn, {{start.value_or(kTimeMin), end.value_or(kTimeMax)}}, mode, filters,
                                           by_group, with_first_tokens));
    return std::move(all.front());
}

Result<std::vector<std::vector<RollupGroup>>> usage_rollup_sum_ranges(
    Connection& conn, const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges, RollupTwinMode mode,
    const RollupFilters& filters, bool by_group, bool with_first_tokens) {
    const std::vector<int> classes = classes_of(mode);
    using GroupKey = std::tuple<std::string, std::string, std::string>;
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
        auto stmt = TRY(rollup_prepare(conn,
                                       fmt::format("SELECT {} FROM proxy_request_logs l LEFT JOIN providers p ON "
                                                   "l.provider_id = p.id AND l.app_type = p.app_type {}",
                                                   rollup_row_columns(), where_clause(conds)),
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
                add(e.tag,
                    by_group ? GroupKey{row.app_type, row.provider_id, row.model_key} : GroupKey{},
                    row.provider_name, row.figures);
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
        while (true) {
            auto more = stmt.step();
            if (!more) return std::unexpected(db_error(more.error()));
            if (!*more) break;
            const auto tag = static_cast<std::size_t>(stmt.integer_or_zero(0));
            if (tag >= groups.size()) continue;
            RollupFigures f = read_figures(stmt, 5);
            add(tag,
                by_group ? GroupKey{stmt.text_or_empty(1), stmt.text_or_empty(2), stmt.text_or_empty(3)} : GroupKey{},
                by_group ? stmt.text_or_empty(4) : std::string(), f);
        }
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
