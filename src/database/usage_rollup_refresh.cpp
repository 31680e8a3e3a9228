// The writing of summed spans: the sums of runs of whole hours read on several connections
// and written in key order by this one, and the day sums gathered as they go.

#include "database/usage_rollup_parts.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/log/phase_log.h"
#include "core/text/unicode.h"
#include "database/database.h"
#include "database/local_time.h"
#include "database/rollup_values.h"
#include "database/usage_rollup_scan.h"
#include "platform/work_pool.h"

namespace quvix::database::rollup_detail {

namespace {

using namespace rollup_values;

// The numbers of the sums' keys in usage_rollup_keys, read or given when a key is first met.
// The texts of a refresh come from one pool, so a key's texts compare by address.
class KeyNumbers {
  public:
    static Result<KeyNumbers> open(Connection& conn) {
        const auto prepare = [&](const char* form) {
            return rollup_prepare(conn, fmt::format(fmt::runtime(form), kKeysTable), {});
        };
        auto find = prepare("SELECT k FROM {} WHERE app_type = ?1 AND provider_id = ?2 AND model_key = ?3 AND "
                            "twin_class = ?4");
        if (!find) return std::unexpected(find.error());
        auto add = prepare("INSERT INTO {} (app_type, provider_id, model_key, twin_class) VALUES (?1, ?2, ?3, ?4) "
                           "RETURNING k");
        if (!add) return std::unexpected(add.error());
        return KeyNumbers(std::move(*find), std::move(*add));
    }
    Result<std::int64_t> of(const SumKey& key) {
        const SumKey texts{0, key.app, key.provider, key.model, key.twin};
        if (m_last && *m_last == texts) return m_last_number;
        auto it = m_known.find(texts);
        if (it == m_known.end()) {
            std::int64_t number = 0;
            bool found = false;
            for (Statement* st : {&m_find, &m_add}) {
                st->reset();
                if (!st->bind(1, *key.app) || !st->bind(2, *key.provider) || !st->bind(3, *key.model) ||
                    !st->bind(4, std::int64_t{key.twin}))
                    return std::unexpected(AppError::database("usage roll-up key not bound"));
                auto row = st->step();
                if (!row) return std::unexpected(db_error(row.error()));
                if (*row) {
                    number = st->integer_or_zero(0);
                    found = true;
                }
                st->reset();
                if (found) break;
            }
            if (!found) return std::unexpected(AppError::database("usage roll-up key not numbered"));
            it = m_known.emplace(texts, number).first;
        }
        m_last = it->first;
        m_last_number = it->second;
        return it->second;
    }

  private:
    KeyNumbers(Statement find, Statement add) : m_find(std::move(find)), m_add(std::move(add)) {}
    Statement m_find, m_add;
    std::unordered_map<SumKey, std::int64_t, SumKeyHash> m_known;
    std::optional<SumKey> m_last;
    std::int64_t m_last_number = 0;
};

// The INSERT of a sum table, bound straight from the entries: rows go in by statements of
// kSumBatch rows, so that SQLite keeps its cursor at the end of the table between them (the
// rows come in key order) instead of opening one and seeking the key from the root per row.
// Rows are held across calls until a statement is full: every piece of a refresh adds rows
// past those of the pieces before, so a statement may take the end of one and the start of
// the next, and only the very last rows of the refresh go in one by one (finish()).
constexpr int kSumBatch = 64;
constexpr int kSumParams = 6; // per row: time, to_q, key number, figures, first tokens

class SumWriter {
  public:
    static Result<SumWriter> open(Connection& conn, KeyNumbers& keys, const std::string& table,
                                  const char* first_column, bool span) {
        const auto sql = [&](int rows) {
            std::string values;
            for (int r = 0; r < rows; ++r) {
                const int b = r * kSumParams;
                values += r == 0 ? "(" : ", (";
                values += fmt::format("?{}", b + 1);
                if (span) values += fmt::format(", ?{}", b + 2);
                for (int i = 3; i <= kSumParams; ++i) values += fmt::format(", ?{}", b + i);
                values += ")";
            }
            // OR FAIL: a statement of many rows then needs no journal of its own to undo a
            // failure half-way; the caller's savepoint undoes every row of a failed build.
            return fmt::format("INSERT OR FAIL INTO {} ({}{}, k, {}) VALUES {}", table, first_column,
                               span ? ", to_q" : "", kFigureNames, values);
        };
        auto one = conn.prepare(sql(1));
        if (!one) return std::unexpected(db_error(one.error()));
        return SumWriter(conn, keys, std::move(*one), sql(kSumBatch));
    }
    // `entries` come in time order, after those of the calls before; within a time they are
    // written in the order of their key numbers, the table's own.
    Result<void> write_all(std::span<const SumEntry> entries, std::int64_t to_q = 0) {
        m_order.clear();
        m_order.reserve(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i)
            m_order.push_back({entries[i].key.at, TRY(m_keys.of(entries[i].key)), static_cast<std::uint32_t>(i)});
        for (std::size_t a = 0, b = 0; a < m_order.size(); a = b) {
            while (b < m_order.size() && m_order[b].at == m_order[a].at) ++b;
            const auto from = m_order.begin() + static_cast<std::ptrdiff_t>(a);
            std::sort(from, from + static_cast<std::ptrdiff_t>(b - a),
                      [](const Row& x, const Row& y) { return x.k < y.k; });
        }
        for (const Row& row : m_order) {
            hold(entries[row.entry], row.k, to_q);
            if (m_held == kSumBatch) TRY_VOID(write_held());
        }
        return {};
    }
    // Writes the rows still held, one statement each.
    Result<void> finish() {
        sqlite3_stmt* st = m_one.raw();
        for (int r = 0; r < m_held; ++r) {
            sqlite3_reset(st);
            bind_held(st, 0, r);
            TRY_VOID(step(st));
        }
        m_held = 0;
        return {};
    }

  private:
    struct Row {
        std::int64_t at, k;
        std::uint32_t entry;
    };
    // A held row's values, its blobs in the buffers of its place.
    struct Held {
        std::int64_t at, to_q, k;
        std::size_t figures_bytes;
        bool measured, estimated; // whether its first-token blobs hold values (else null)
    };
    SumWriter(Connection& conn, KeyNumbers& keys, Statement one, std::string batch_sql)
        : m_conn(conn), m_keys(keys), m_one(std::move(one)), m_batch_sql(std::move(batch_sql)), m_held_rows(kSumBatch),
          m_blobs(2 * kSumBatch), m_figures(kFiguresMaxBytes * kSumBatch) {}
    static Result<void> step(sqlite3_stmt* st) {
        if (sqlite3_step(st) != SQLITE_DONE) {
            SqlError e2{sqlite3_errcode(sqlite3_db_handle(st)), sqlite3_errmsg(sqlite3_db_handle(st))};
            sqlite3_reset(st);
            return std::unexpected(db_error(e2));
        }
        return {};
    }
    Result<void> write_held() {
        // Prepared when first needed: a refresh of a few new rows never fills one.
        if (!m_batch) {
            auto batch = m_conn.prepare(m_batch_sql);
            if (!batch) return std::unexpected(db_error(batch.error()));
            m_batch = std::move(*batch);
        }
        sqlite3_stmt* st = m_batch->raw();
        sqlite3_reset(st);
        for (int r = 0; r < kSumBatch; ++r) bind_held(st, r, r);
        m_held = 0;
        return step(st);
    }
    void hold(const SumEntry& e, std::int64_t k, std::int64_t to_q) {
        const auto slot = static_cast<std::size_t>(m_held++);
        Held& h = m_held_rows[slot];
        h.at = e.key.at;
        h.to_q = to_q;
        h.k = k;
        const RollupFigures& f = e.figures;
        const __int128 u = f.cost.units;
        const std::int64_t values[kFigureValues] = {f.requests,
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
        h.figures_bytes = encode_figures_to(m_figures.data() + slot * kFiguresMaxBytes, values);
        h.measured = encode_values(f.ft_measured, m_blobs[2 * slot]);
        h.estimated = encode_values(f.ft_estimated, m_blobs[2 * slot + 1]);
    }
    // Binds held row `slot` as row `row` of statement `st`.
    void bind_held(sqlite3_stmt* st, int row, int slot) {
        const int b = row * kSumParams;
        const auto at = static_cast<std::size_t>(slot);
        const Held& h = m_held_rows[at];
        sqlite3_bind_int64(st, b + 1, h.at);
        sqlite3_bind_int64(st, b + 2, h.to_q);
        sqlite3_bind_int64(st, b + 3, h.k);
        sqlite3_bind_blob64(st, b + 4, m_figures.data() + at * kFiguresMaxBytes, h.figures_bytes, SQLITE_STATIC);
        bind_values(st, b + 5, h.measured, m_blobs[2 * at]);
        bind_values(st, b + 6, h.estimated, m_blobs[2 * at + 1]);
    }
    static bool encode_values(const std::vector<std::uint64_t>& v, std::vector<unsigned char>& buffer) {
        if (v.empty()) return false;
        const std::size_t width = values_width(v.data(), v.size());
        buffer.resize(1 + v.size() * width);
        encode_values_to(buffer.data(), width, v.data(), v.size());
        return true;
    }
    static void bind_values(sqlite3_stmt* st, int i, bool present, const std::vector<unsigned char>& buffer) {
        if (!present) {
            sqlite3_bind_null(st, i);
            return;
        }
        sqlite3_bind_blob64(st, i, buffer.data(), buffer.size(), SQLITE_STATIC);
    }
    Connection& m_conn;
    KeyNumbers& m_keys;
    Statement m_one;
    std::string m_batch_sql;
    std::optional<Statement> m_batch;
    std::vector<Row> m_order;
    // The rows held for the next statement, and their blobs, alive until it has run.
    int m_held = 0;
    std::vector<Held> m_held_rows;
    std::vector<std::vector<unsigned char>> m_blobs;
    std::vector<unsigned char> m_figures;
};

struct SumWriters {
    // Held apart so that the writers' references to it survive moving them.
    std::unique_ptr<KeyNumbers> keys;
    SumWriter quarters, hours, app_quarters, app_hours, app_minutes, days, app_days;
    static Result<SumWriters> open(Connection& conn) {
        auto keys = std::make_unique<KeyNumbers>(TRY(KeyNumbers::open(conn)));
        KeyNumbers& k = *keys;
        // The column order of each table: the first key column, then (for days) to_q.
        auto q = TRY(SumWriter::open(conn, k, "usage_rollup_quarters", "q", false));
        auto h = TRY(SumWriter::open(conn, k, "usage_rollup_hours", "h", false));
        auto aq = TRY(SumWriter::open(conn, k, "usage_rollup_app_quarters", "q", false));
        auto ah = TRY(SumWriter::open(conn, k, "usage_rollup_app_hours", "h", false));
        auto am = TRY(SumWriter::open(conn, k, "usage_rollup_app_minutes", "m", false));
        auto d = TRY(SumWriter::open(conn, k, "usage_rollup_days", "from_q", true));
        auto ad = TRY(SumWriter::open(conn, k, "usage_rollup_app_days", "from_q", true));
        return SumWriters{std::move(keys), std::move(q),  std::move(h), std::move(aq),
                          std::move(ah),   std::move(am), std::move(d), std::move(ad)};
    }
    // The rows each writer still holds.
    Result<void> finish() {
        for (SumWriter* w : {&quarters, &hours, &app_quarters, &app_hours, &app_minutes, &days, &app_days})
            TRY_VOID(w->finish());
        return {};
    }
};

Result<void> write_span(SumWriters& w, const SpanSums& s) {
    TRY_VOID(w.quarters.write_all(s.quarters));
    TRY_VOID(w.hours.write_all(s.hours));
    TRY_VOID(w.app_quarters.write_all(s.app_quarters));
    TRY_VOID(w.app_hours.write_all(s.app_hours));
    return w.app_minutes.write_all(s.app_minutes);
}

// The day sums of the local days lying wholly within hours [ha, hb], gathered from the
// quarters as they are summed and written once a day is complete: what the first statistic
// over those days would otherwise build.
class DaySums {
  public:
    // The day sums one piece adds: gathered by the thread that read it, so that the writing
    // thread merges a few hundred sums per piece rather than every quarter's.
    struct Part {
        std::size_t day;
        std::vector<SumEntry> sums, app_sums;
    };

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
                m_bounds.emplace_back(*d0 / kQuarter, *d1 / kQuarter);
        }
        m_days.resize(m_bounds.size());
    }
    // Reads only the days' bounds, which never change: safe on any thread.
    std::vector<Part> parts_of(const SpanSums& s) const {
        std::vector<Part> parts;
        gather(s.quarters, &Part::sums, parts);
        gather(s.app_quarters, &Part::app_sums, parts);
        return parts;
    }
    void add(std::vector<Part>&& parts) {
        for (Part& part : parts) {
            Day& d = m_days[part.day];
            for (const SumEntry& e : part.sums) d.sums.at(e.key).add(e.figures);
            for (const SumEntry& e : part.app_sums) d.app_sums.at(e.key).add(e.figures);
        }
    }
    // Writes the days that end by quarter `q_end` (all of them without one).
    Result<void> write_done(Connection& conn, SumWriters& w, std::optional<std::int64_t> q_end) {
        while (m_next < m_bounds.size() && (!q_end || m_bounds[m_next].second <= *q_end)) {
            const auto [q0, q1] = m_bounds[m_next];
            Day& d = m_days[m_next++];
            TRY_VOID(w.days.write_all(std::move(d.sums).sorted(), q1));
            TRY_VOID(w.app_days.write_all(std::move(d.app_sums).sorted(), q1));
            d = Day{};
            if (auto r = conn.execute("INSERT INTO usage_rollup_day_spans (from_q, to_q) VALUES (?1, ?2)", q0, q1); !r)
                return std::unexpected(db_error(r.error()));
        }
        return {};
    }

  private:
    struct Day {
        SumTable sums, app_sums;
    };
    // Adds sorted quarter sums to the parts of the days they lie in.
    void gather(const std::vector<SumEntry>& quarters, std::vector<SumEntry> Part::*into,
                std::vector<Part>& parts) const {
        std::size_t d = m_bounds.size();
        SumTable table;
        const auto flush = [&] {
            if (d >= m_bounds.size()) return;
            auto it = std::find_if(parts.begin(), parts.end(), [&](const Part& p) { return p.day == d; });
            if (it == parts.end()) it = parts.insert(parts.end(), Part{d, {}, {}});
            (*it).*into = std::move(table).entries();
            table = SumTable{};
        };
        for (const SumEntry& e : quarters) {
            const auto at = std::upper_bound(m_bounds.begin(), m_bounds.end(), e.key.at,
                                             [](std::int64_t q, const auto& b) { return q < b.second; });
            if (at == m_bounds.end()) break;
            if (e.key.at < at->first) continue;
            const auto day = static_cast<std::size_t>(at - m_bounds.begin());
            if (day != d) {
                flush();
                d = day;
            }
            const SumKey& k = e.key;
            table.at({at->first, k.app, k.provider, k.model, k.twin}).add(e.figures);
        }
        flush();
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> m_bounds; // quarters [from, to) of each day
    std::vector<Day> m_days;                                     // their sums, on the writing thread
    std::size_t m_next = 0;
};

struct CutRuns {
    std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
    // The sampled rows' times mostly fall as their rowids rise (a log written newest first).
    bool newest_first = false;
};

// Hours of the runs cut into pieces of about `rows_per_piece` rows, by a sample of the
// rows' times taken at evenly spaced rowids.
Result<CutRuns> cut_runs(Connection& conn, const std::vector<std::pair<std::int64_t, std::int64_t>>& runs,
                         std::size_t pieces_wanted) {
    CutRuns cut;
    auto& out = cut.pieces;
    std::vector<std::int64_t> sample;
    if (pieces_wanted > 1) {
        // Two subqueries: SQLite reads the ends of the table for a lone MIN or MAX, but scans
        // every row for both in one select.
        auto extent = TRY(rollup_prepare(
            conn, "SELECT (SELECT MIN(rowid) FROM proxy_request_logs), (SELECT MAX(rowid) FROM proxy_request_logs)",
            {}));
        auto row = extent.step();
        if (!row) return std::unexpected(db_error(row.error()));
        const std::int64_t first = extent.integer_or_zero(0), last = extent.integer_or_zero(1);
        auto probe = TRY(rollup_prepare(
            conn, "SELECT created_at FROM proxy_request_logs WHERE rowid >= ?1 ORDER BY rowid LIMIT 1", {}));
        // Each probe reads a page of the table on this connection while the readers wait: a
        // few hundred are enough to cut 48 pieces.
        constexpr int kSample = 512;
        for (int i = 0; i < kSample && last >= first; ++i) {
            probe.reset();
            (void)probe.bind(1, first + static_cast<std::int64_t>((static_cast<__int128>(last - first) * i) / kSample));
            auto got = probe.step();
            if (!got) return std::unexpected(db_error(got.error()));
            if (*got && probe.column_type(0) == SQLITE_INTEGER) sample.push_back(probe.integer_or_zero(0));
        }
        std::size_t falls = 0, rises = 0;
        for (std::size_t i = 1; i < sample.size(); ++i) {
            if (sample[i] < sample[i - 1]) ++falls;
            if (sample[i] > sample[i - 1]) ++rises;
        }
        cut.newest_first = falls > 4 * rises;
        std::sort(sample.begin(), sample.end());
    }
    for (const auto& [ha, hb] : runs) {
        const auto from = std::lower_bound(sample.begin(), sample.end(), ha * 3600);
        const auto to = std::upper_bound(sample.begin(), sample.end(), hb * 3600 + 3599);
        const auto in_run = static_cast<std::size_t>(to - from);
        const std::size_t pieces = std::min(
            pieces_wanted, std::max<std::size_t>(1, in_run * pieces_wanted / std::max<std::size_t>(1, sample.size())));
        // The writing waits for the first piece alone, while the readers read the next ones
        // side by side: a run of many pieces starts with its first one cut in four, so that
        // the writing starts after a quarter of a piece's reading.
        const std::size_t first_parts = pieces >= 8 ? 4 : 1;
        const std::size_t steps = pieces * first_parts;
        std::int64_t start = ha;
        for (std::size_t s = 1; s < steps; ++s) {
            if (s >= first_parts && s % first_parts != 0) continue;
            const std::int64_t cut = floor_div(*(from + static_cast<std::ptrdiff_t>(in_run * s / steps)), 3600);
            if (cut > start && cut <= hb) {
                out.emplace_back(start, cut - 1);
                start = cut;
            }
        }
        out.emplace_back(start, hb);
    }
    return cut;
}

} // namespace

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
        auto quarters = TRY(rollup_prepare(conn,
                                           fmt::format("SELECT {}, {}, {} FROM proxy_request_logs WHERE rowid = ?1",
                                                       quarter_sql("created_at - 600"), quarter_sql("created_at"),
                                                       quarter_sql("created_at + 600")),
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

namespace {

// The sums of every hour of the runs go, and the day sums over them: each statement is
// prepared once for all the runs (a sync's new rows may fall in dozens of runs). Answers how
// many hours the runs hold.
Result<std::int64_t> drop_hour_sums(Connection& conn, const std::vector<std::pair<std::int64_t, std::int64_t>>& runs) {
    core::log::PhaseTimer dropping("roll-ups: hours dropped");
    struct Drop {
        Statement statement;
        std::int64_t per_hour; // the table's times in an hour; 0 for the day tables' quarters
    };
    std::vector<Drop> drops;
    for (const std::string& sql : rollup_day_drop_sqls()) drops.push_back({TRY(rollup_prepare(conn, sql, {})), 0});
    for (const auto& [table, column, per_hour] :
         {std::tuple{"usage_rollup_quarters", "q", 4}, std::tuple{"usage_rollup_app_quarters", "q", 4},
          std::tuple{"usage_rollup_hours", "h", 1}, std::tuple{"usage_rollup_app_hours", "h", 1},
          std::tuple{"usage_rollup_app_minutes", "m", 60}})
        drops.push_back(
            {TRY(rollup_prepare(conn, fmt::format("DELETE FROM {} WHERE {} BETWEEN ?1 AND ?2", table, column), {})),
             per_hour});
    std::int64_t hours = 0;
    for (const auto& [ha, hb] : runs) {
        hours += hb - ha + 1;
        for (Drop& drop : drops) {
            Statement& st = drop.statement;
            st.reset();
            const bool bound =
                drop.per_hour == 0
                    ? st.bind(1, ha * 4 - kDayDropReach) && st.bind(2, hb * 4 + 3) && st.bind(3, ha * 4)
                    : st.bind(1, ha * drop.per_hour) && st.bind(2, hb * drop.per_hour + drop.per_hour - 1);
            if (!bound) return std::unexpected(AppError::database("usage roll-up drop not bound"));
            if (auto r = st.step(); !r) return std::unexpected(db_error(r.error()));
        }
    }
    return hours;
}

// A reading thread's own connection to the file and its three statements.
struct RollupReader {
    Connection own; // closed last
    Statement scan, figures, twin;
};

// Each reader's connection is opened and its statements prepared on a thread of its own:
// reading the schema takes about a millisecond a connection, as long as a few hours' sums.
// A reader that cannot be opened is left out. With `snapshot`, each reader also begins a read
// transaction and reads, so that all of them see the file as it is now, until they close.
std::vector<RollupReader> open_rollup_readers(const std::string& file, std::size_t threads, const std::string& scan_sql,
                                              const std::string& figures_sql, const std::string& twin_sql,
                                              bool snapshot = false) {
    std::vector<std::optional<RollupReader>> opened(threads);
    {
        platform::WorkGroup openers;
        for (std::size_t i = 0; i < threads; ++i)
            openers.run(
                [&, i] {
                    auto own = Connection::open(core::text::path_from_text(file), OpenMode::ReadOnly);
                    if (!own) return;
                    if (snapshot && (!own->exec("BEGIN") ||
                                     !own->exec("SELECT COUNT(*) FROM (SELECT 1 FROM proxy_request_logs LIMIT 1)")))
                        return;
                    auto scan = own->prepare(scan_sql);
                    auto figures = own->prepare(figures_sql);
                    auto twin = own->prepare(twin_sql);
                    if (scan && figures && twin)
                        opened[i].emplace(
                            RollupReader{std::move(*own), std::move(*scan), std::move(*figures), std::move(*twin)});
                },
                true);
    }
    std::vector<RollupReader> readers;
    for (auto& reader : opened)
        if (reader) readers.push_back(std::move(*reader));
    return readers;
}

std::string rollup_figures_sql() {
    return fmt::format("SELECT {} FROM proxy_request_logs l WHERE l.rowid = ?1", rollup_row_columns(true));
}
std::string rollup_twin_sql() {
    return fmt::format("SELECT {} FROM proxy_request_logs l WHERE l.rowid = ?1", twin_class_sql());
}

// Fewer rows than this are not read ahead: a catch-up of that few is no build.
constexpr std::int64_t kReadAheadMinRows = 50'000;

// The first run of a build in which every row is new, from the oldest and newest row times.
std::pair<std::int64_t, std::int64_t> fresh_quarter_run(std::int64_t oldest, std::int64_t newest) {
    const auto clamp_time = [](std::int64_t t) { return std::clamp(t, -kSaneTime, kSaneTime); };
    return {floor_div(clamp_time(oldest) - 600, kQuarter), floor_div(clamp_time(newest) + 600, kQuarter)};
}

// Two days or more of hours are worth other threads, and so are a few hours apart (a sync
// whose new rows fall in scattered hours): each run is a piece of its own.
bool rollup_worth_threads(std::int64_t hours, std::size_t pieces) { return hours >= 48 || pieces >= 4; }

// The reading of a refresh's pieces on the readers' threads, ahead of their writing on the
// refreshing connection, which takes them in order.
struct PieceReading {
    PieceReading(const std::vector<std::pair<std::int64_t, std::int64_t>>& runs, CutRuns cut_runs,
                 std::vector<RollupReader> readers_, std::vector<RowTime> rows_ = {}, std::size_t pieces_ahead = 0)
        : cut(std::move(cut_runs)), pieces(cut.pieces), readers(std::move(readers_)), rows(std::move(rows_)),
          done(pieces.size()), day_parts(pieces.size()), ready(pieces.size(), 0), piece_run(pieces.size(), 0),
          texts(pool) {
        for (std::size_t r = 0, p = 0; r < runs.size(); ++r) {
            run_days.emplace_back(runs[r].first, runs[r].second);
            for (; p < pieces.size() && pieces[p].second <= runs[r].second; ++p) piece_run[p] = r;
        }
        // How far the readers may run ahead of the writing. Pieces take very different times to
        // read and to write (their rows' count and spread): with one piece per reader ahead,
        // the readers stood still behind a slow write and the writing then waited for them.
        // Twice as far lets the slow pieces of either side pass, for a few megabytes of sums held.
        ahead = pieces_ahead != 0 ? pieces_ahead : 2 * readers.size() + 2;
    }
    PieceReading(const PieceReading&) = delete;
    PieceReading& operator=(const PieceReading&) = delete;
    ~PieceReading() {
        halt();
        group.reset(); // the readers end before what they use
    }

    bool threaded() const { return readers.size() > 1; }

    // Each reader reads the next piece not taken, at most `ahead` pieces past the writing.
    // Read ahead of a writing that has not begun (`waits` false), a reader that reaches that
    // limit leaves its thread to the pool rather than hold it, until resume().
    void start(bool waits = true) {
        group.emplace();
        std::lock_guard lock(mutex);
        m_waits = waits;
        queue_idle();
    }
    // The writing begins: readers that left take up the pieces past the limit again.
    void resume() {
        {
            std::lock_guard lock(mutex);
            m_waits = true;
            queue_idle();
        }
        changed.notify_all();
    }
    // The readers stop after their current piece.
    void halt() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
    }
    void wait_for(std::size_t piece) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ready[piece] != 0; });
    }
    // Piece `piece` is written: its sums go to a reader to free.
    void written_up_to(std::size_t piece) {
        {
            std::lock_guard lock(mutex);
            if (threaded()) spent.push_back(std::move(done[piece]));
            done[piece] = SpanSums{};
            written = piece + 1;
        }
        changed.notify_all();
    }

    Result<SpanSums> read_piece(RollupReader& r, TextCache& cache, std::size_t i) {
        if (!by_rowid) return sum_span(r.scan, r.figures, r.twin, cache, texts, pieces[i].first, pieces[i].second);
        return sum_span_rows(r.scan, r.figures, r.twin, cache, texts, pieces[i].first, pieces[i].second, rows,
                             cut.newest_first);
    }

    void work(std::size_t reader) {
        RollupReader& r = readers[reader];
        TextCache cache(pool);
        for (;;) {
            std::size_t i = 0;
            // Readers run at most a few pieces ahead of the writing: what waits is held in memory.
            std::vector<Result<SpanSums>> dead; // freed here, off the writing thread
            {
                std::unique_lock lock(mutex);
                if (m_waits)
                    changed.wait(lock, [&] { return stop || next >= pieces.size() || next < written + ahead; });
                if (stop || next >= pieces.size() || next >= written + ahead) {
                    m_active[reader] = 0;
                    return;
                }
                i = next++;
                dead.swap(spent);
            }
            dead.clear();
            auto sums = read_piece(r, cache, i);
            auto parts = sums ? run_days[piece_run[i]].parts_of(*sums) : std::vector<DaySums::Part>();
            r.scan.reset();
            std::lock_guard lock(mutex);
            done[i] = std::move(sums);
            day_parts[i] = std::move(parts);
            ready[i] = 1;
            changed.notify_all();
        }
    }

    // Under the mutex: a task for each reader that has none.
    void queue_idle() {
        m_active.resize(readers.size(), 0);
        for (std::size_t i = 0; i < readers.size(); ++i)
            if (!m_active[i] && !stop && next < pieces.size()) {
                m_active[i] = 1;
                group->run([this, i] { work(i); }, true);
            }
    }

    CutRuns cut;
    const std::vector<std::pair<std::int64_t, std::int64_t>>& pieces;
    std::vector<RollupReader> readers;
    // Without the time index on the readers' snapshot: its rows by time and rowid, each read by
    // its rowid (each reader's `scan` then reads one row).
    std::vector<RowTime> rows;
    bool by_rowid = false;
    std::vector<Result<SpanSums>> done;
    std::vector<std::vector<DaySums::Part>> day_parts;
    std::vector<char> ready;
    std::vector<DaySums> run_days;       // the day sums of each run
    std::vector<std::size_t> piece_run;  // the run of each piece (pieces come in run order)
    std::vector<Result<SpanSums>> spent; // written pieces, for a reader to free
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0; // the next piece to read, under the mutex
    std::size_t ahead = 0;
    std::size_t written = 0; // pieces written, under the mutex
    bool stop = false;
    bool m_waits = true;
    std::vector<char> m_active; // whether each reader has a task
    TextPool pool;
    const TwinTexts texts;
    std::optional<platform::WorkGroup> group; // last: joined first
};

// The pieces of a first build read on connections of their own, each holding the snapshot
// taken when the import ended, while the connection that writes the sums waits for the time
// index that the import left to be built behind it. Those readers go through no index: they
// read the snapshot's rows in the order the time index will give them, each by its rowid.
class RollupReadAhead final : public UsageRollupReadAhead {
  public:
    RollupReadAhead(std::vector<RollupReader> readers, std::int64_t changes, std::int64_t last_rowid, bool ready)
        : m_readers(std::move(readers)), m_changes(changes), m_last_rowid(last_rowid), m_ready(ready) {
        m_thread = std::jthread([this] { plan(); });
    }
    RollupReadAhead(const RollupReadAhead&) = delete;
    RollupReadAhead& operator=(const RollupReadAhead&) = delete;
    ~RollupReadAhead() override {
        m_thread = {};
        m_reading.reset();
    }

    // Whether the request log is still what the readers' snapshot holds: no row of it
    // written through the connection since (every writer of its rows goes through it), the
    // same last rowid (a table emptied at once reports no row), the same sums' tables.
    bool holds(Connection& conn, bool ready) const {
        const auto changes = request_log_row_changes(conn);
        if (!changes || *changes != m_changes || ready != m_ready) return false;
        auto last = rollup_prepare(conn, "SELECT COALESCE(MAX(rowid), 0) FROM proxy_request_logs", {});
        if (!last) return false;
        auto row = last->step();
        return row && *row && last->integer_or_zero(0) == m_last_rowid;
    }

    // The reading, once planned, when it reads exactly the runs and pieces the refresh cut;
    // null otherwise (the refresh then reads them itself).
    std::unique_ptr<PieceReading> take(const std::vector<std::pair<std::int64_t, std::int64_t>>& runs,
                                       const CutRuns& cut) {
        m_thread = {}; // the plan is made
        if (!m_reading || m_runs != runs || m_reading->cut.pieces != cut.pieces ||
            m_reading->cut.newest_first != cut.newest_first) {
            abandon();
            return nullptr;
        }
        m_reading->resume();
        m_used = true;
        return std::move(m_reading);
    }

    // The reading stops and its threads go back to the pool.
    void abandon() {
        m_thread = {};
        m_reading.reset();
    }

  private:
    void plan() {
        if (m_readers.size() < 2) return;
        auto rows = rows_by_time();
        if (!rows || rows->empty()) return;
        Connection& conn = m_readers.front().own;
        std::int64_t watermark = kTimeMin;
        if (m_ready) {
            // Only a build in which every row is new and no quarter is dirty is read ahead.
            auto state = rollup_prepare(conn,
                                        "SELECT watermark, EXISTS (SELECT 1 FROM usage_rollup_dirty) FROM "
                                        "usage_rollup_state WHERE id = 1",
                                        {});
            if (!state) return;
            auto row = state->step();
            if (!row || !*row || state->integer_or_zero(1) != 0) return;
            watermark = state->integer_or_zero(0);
        }
        if (m_first_rowid <= watermark) return;
        const auto [qa, qb] = fresh_quarter_run(rows->front().at, rows->back().at);
        m_runs = {{floor_div(qa, 4), floor_div(qb, 4)}};
        const std::int64_t hours = m_runs.front().second - m_runs.front().first + 1;
        auto cut = cut_runs(conn, m_runs, hours >= 48 ? 48 : 1);
        if (!cut || !rollup_worth_threads(hours, cut->pieces.size())) return;
        const std::size_t readers = m_readers.size();
        auto reading = std::make_unique<PieceReading>(m_runs, std::move(*cut), std::move(m_readers), std::move(*rows),
                                                      4 * readers + 2);
        reading->by_rowid = true;
        reading->start(false);
        m_reading = std::move(reading);
    }

    // The snapshot's rows sorted by time and rowid, each reader listing a part of the rowids;
    // nothing when a time is not stored as an integer (the time index orders such a value
    // by rules this list does not follow).
    std::optional<std::vector<RowTime>> rows_by_time() {
        Connection& conn = m_readers.front().own;
        auto extent = rollup_prepare(
            conn, "SELECT (SELECT MIN(rowid) FROM proxy_request_logs), (SELECT MAX(rowid) FROM proxy_request_logs)",
            {});
        if (!extent) return std::nullopt;
        if (auto row = extent->step(); !row || !*row || extent->column_type(0) != SQLITE_INTEGER) return std::nullopt;
        const std::int64_t first = extent->integer_or_zero(0), last = extent->integer_or_zero(1);
        m_first_rowid = first;
        const std::size_t parts = m_readers.size();
        std::vector<std::vector<RowTime>> listed(parts);
        std::atomic<bool> odd{false};
        {
            platform::WorkGroup listing;
            for (std::size_t i = 0; i < parts; ++i)
                listing.run(
                    [&, i] {
                        const auto bound = [&](std::size_t k) {
                            return first +
                                   static_cast<std::int64_t>((static_cast<__int128>(last - first) + 1) *
                                                             static_cast<__int128>(k) / static_cast<__int128>(parts));
                        };
                        auto read = m_readers[i].own.prepare(
                            "SELECT created_at, rowid FROM proxy_request_logs WHERE rowid >= ?1 AND rowid < ?2");
                        if (!read || !read->bind(1, bound(i)) || !read->bind(2, bound(i + 1))) {
                            odd = true;
                            return;
                        }
                        std::vector<RowTime>& out = listed[i];
                        while (true) {
                            auto more = read->step();
                            if (!more) {
                                odd = true;
                                return;
                            }
                            if (!*more) break;
                            if (read->column_type(0) != SQLITE_INTEGER) {
                                odd = true;
                                return;
                            }
                            out.push_back({read->integer_or_zero(0), read->integer_or_zero(1)});
                        }
                        std::sort(out.begin(), out.end());
                    },
                    true);
        }
        // The last rowid (the top of the range) is read apart: the parts end below their bound.
        if (odd) return std::nullopt;
        std::vector<RowTime> rows;
        std::size_t total = 0;
        for (const auto& part : listed) total += part.size();
        rows.reserve(total + 1);
        for (auto& part : listed) {
            const auto middle = static_cast<std::ptrdiff_t>(rows.size());
            rows.insert(rows.end(), part.begin(), part.end());
            std::vector<RowTime>().swap(part);
            std::inplace_merge(rows.begin(), rows.begin() + middle, rows.end());
        }
        return rows;
    }

    std::vector<RollupReader> m_readers;
    std::int64_t m_changes;
    std::int64_t m_last_rowid;
    bool m_ready;
    std::int64_t m_first_rowid = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_runs;
    std::unique_ptr<PieceReading> m_reading;
    std::jthread m_thread; // last: joined first
};

} // namespace

std::shared_ptr<UsageRollupReadAhead> rollup_read_ahead(Connection& conn) {
    const std::string file = conn.main_file_path();
    if (conn.in_transaction() || file.empty() || sqlite3_threadsafe() == 0) return nullptr;
    // As many readers as the process's reading threads (two at least: with one thread the
    // second reads once the first has stopped at the writing's pace), as the catch-up itself opens.
    const std::size_t threads = std::clamp<std::size_t>(platform::reading_pool().threads(), 2, 8);
    auto ready = rollup_ready(conn);
    if (!ready) return nullptr;
    const auto changes = request_log_row_changes(conn);
    if (!changes) return nullptr;
    auto rows = rollup_prepare(conn, "SELECT COALESCE(MAX(rowid), 0) FROM proxy_request_logs", {});
    if (!rows) return nullptr;
    auto row = rows->step();
    if (!row || !*row || rows->integer_or_zero(0) <= kReadAheadMinRows) return nullptr;
    const std::int64_t last_rowid = rows->integer_or_zero(0);
    const std::string by_rowid = fmt::format("SELECT {} FROM proxy_request_logs l WHERE l.rowid = ?1", kRawSumColumns);
    auto readers = open_rollup_readers(file, threads, by_rowid, rollup_figures_sql(), rollup_twin_sql(), true);
    if (readers.size() < 2) return nullptr;
    return std::make_shared<RollupReadAhead>(std::move(readers), *changes, last_rowid, *ready);
}

bool rollup_read_ahead_holds(UsageRollupReadAhead& ahead, Connection& conn, bool ready) {
    auto& own = static_cast<RollupReadAhead&>(ahead);
    if (own.holds(conn, ready)) return true;
    own.abandon();
    return false;
}

Result<void> rollup_refresh_hours(Connection& conn, const std::vector<std::pair<std::int64_t, std::int64_t>>& runs,
                                  bool share, UsageRollupReadAhead* ahead) {
    const std::int64_t hours = TRY(drop_hour_sums(conn, runs));
    std::optional<core::log::PhaseTimer> cutting(std::in_place, "roll-ups: pieces cut");
    // Pieces of some 20,000 rows (in a month of a million) keep each one's sums in cache.
    CutRuns cut = TRY(cut_runs(conn, runs, hours >= 48 ? 48 : 1));
    cutting.reset();
    std::unique_ptr<PieceReading> reading;
    if (ahead && share) {
        const core::log::PhaseTimer taking("roll-ups: read-ahead taken");
        reading = static_cast<RollupReadAhead*>(ahead)->take(runs, cut);
    }
    std::optional<core::log::PhaseTimer> opening(std::in_place, "roll-ups: readers opened");
    const std::string file = conn.main_file_path();
    // Each row the time index gives is then looked up by its rowid, which is cheapest when
    // the rowids rise (the lookup steps to the next row instead of searching from the root):
    // a log written newest first is walked from its late end. A piece's sums do not depend
    // on the order its rows are read in.
    const std::string scan_sql =
        fmt::format("SELECT {} FROM proxy_request_logs l WHERE l.created_at BETWEEN ?1 AND ?2{}", kRawSumColumns,
                    cut.newest_first ? " ORDER BY l.created_at DESC" : "");
    if (!reading) {
        std::size_t threads = 1;
        if (share && rollup_worth_threads(hours, cut.pieces.size()) && !file.empty() && sqlite3_threadsafe() != 0)
            // The process's reading threads read, as many as it may run at once beside this one.
            threads = std::clamp<std::size_t>(std::min(platform::reading_pool().threads(), cut.pieces.size()), 1, 8);
        std::vector<RollupReader> readers;
        if (threads > 1)
            readers = open_rollup_readers(file, threads, scan_sql, rollup_figures_sql(), rollup_twin_sql());
        reading = std::make_unique<PieceReading>(runs, std::move(cut), std::move(readers));
        if (reading->threaded()) reading->start();
    }
    PieceReading& read = *reading;
    const auto& pieces = read.pieces;
    auto writers = TRY(SumWriters::open(conn));
    opening.reset();
    Result<void> outcome;
    {
        // Without other readers this thread reads each piece just before writing it, so that
        // only one piece's sums are held at a time.
        std::optional<RollupReader> inline_reader;
        std::optional<TextCache> inline_cache;
        if (!read.threaded()) {
            auto own = TRY(rollup_prepare(conn, scan_sql, {}));
            auto figures = TRY(rollup_prepare(conn, rollup_figures_sql(), {}));
            auto twin = TRY(rollup_prepare(conn, rollup_twin_sql(), {}));
            inline_reader.emplace(RollupReader{Connection(), std::move(own), std::move(figures), std::move(twin)});
            inline_cache.emplace(read.pool);
        }
        // Pieces are written in time order as they come in; those of a run stay until its
        // days are summed. A failure stops the readers after their current piece.
        std::size_t piece = 0;
        for (std::size_t run = 0; run < runs.size(); ++run) {
            const std::int64_t hb = runs[run].second;
            DaySums& days = read.run_days[run];
            while (outcome && piece < pieces.size() && pieces[piece].second <= hb) {
                if (inline_reader) {
                    read.done[piece] = sum_span(inline_reader->scan, inline_reader->figures, inline_reader->twin,
                                                *inline_cache, read.texts, pieces[piece].first, pieces[piece].second);
                    if (read.done[piece]) read.day_parts[piece] = days.parts_of(*read.done[piece]);
                    inline_reader->scan.reset();
                } else {
                    core::log::PhaseTimer waiting("roll-ups: reader wait");
                    read.wait_for(piece);
                }
                core::log::PhaseTimer writing("roll-ups: sums written");
                if (!read.done[piece]) {
                    outcome = std::unexpected(read.done[piece].error());
                } else if (auto w = write_span(writers, *read.done[piece]); !w) {
                    outcome = w;
                } else {
                    days.add(std::move(read.day_parts[piece]));
                    outcome = days.write_done(conn, writers, (pieces[piece].second + 1) * 4);
                }
                read.written_up_to(piece);
                ++piece;
            }
            if (outcome) outcome = days.write_done(conn, writers, std::nullopt);
            if (!outcome) break;
        }
    }
    reading.reset(); // the readers stop and end
    if (outcome) outcome = writers.finish();
    return outcome;
}

} // namespace quvix::database::rollup_detail
