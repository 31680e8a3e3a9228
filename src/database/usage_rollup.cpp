#include "database/usage_rollup.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "database/database.h"
#include "database/rollup_values.h"
#include "database/usage_rollup_parts.h"

namespace quvix::database {

namespace {
// New rows past which a catch-up counts as a build, and the page cache it writes with.
constexpr std::int64_t kLargeCatchUpRows = 50'000;
constexpr std::int64_t kLargeCatchUpCacheKib = 131'072;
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
    if (shift >= 0)
        v = m << shift;
    else if (shift > -64)
        v = m >> -shift;
    units += value < 0 ? -v : v;
}

double RollupCost::to_real() const {
    return static_cast<double>(static_cast<long double>(units) /
                               static_cast<long double>(static_cast<__int128>(1) << 60));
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

// The sums' readers call quvix_rollup_values() and quvix_rollup_figures(). Once per
// connection: defining a function again makes SQLite parse every statement of the connection
// anew at its next step, the kept ones of prepare_cached included.
Result<void> rollup_detail::rollup_register_functions(Connection& conn) {
    static char registered_tag;
    if (sqlite3_get_clientdata(conn.raw(), "quvix_rollup_values") == &registered_tag) return {};
    using Step = void (*)(sqlite3_context*, int, sqlite3_value**);
    using Final = void (*)(sqlite3_context*);
    for (const auto& [name, step, final] :
         {std::tuple<const char*, Step, Final>{"quvix_rollup_values", rollup_values::values_step,
                                               rollup_values::values_final},
          std::tuple<const char*, Step, Final>{"quvix_rollup_figures", rollup_values::figures_step,
                                               rollup_values::figures_final}})
        if (sqlite3_create_function_v2(conn.raw(), name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nullptr, step,
                                       final, nullptr) != SQLITE_OK)
            return AppError::database(fmt::format("Registering the usage sum functions failed: {}", conn.last_error()));
    (void)sqlite3_set_clientdata(conn.raw(), "quvix_rollup_values", &registered_tag, nullptr);
    return {};
}

Result<bool> usage_rollup_up_to_date(Connection& conn) {
    using namespace rollup_detail;
    TRY_VOID(rollup_register_functions(conn));
    if (!TRY(rollup_ready(conn))) return false;
    auto state = TRY(rollup_prepare(conn,
                                    "SELECT (SELECT watermark FROM usage_rollup_state WHERE id = 1) = (SELECT "
                                    "COALESCE(MAX(rowid), 0) FROM proxy_request_logs) AND NOT EXISTS (SELECT 1 FROM "
                                    "usage_rollup_dirty)",
                                    {}));
    auto row = state.step();
    if (!row) return std::unexpected(db_error(row.error()));
    return *row && state.integer_or_zero(0) == 1;
}

namespace {

// Whether the rows not yet summed are many enough to be written as a build: the whole table
// when the sums are not `ready` (missing or of another layout).
Result<bool> large_catch_up_ahead(Connection& conn, bool ready) {
    using namespace rollup_detail;
    auto rows = TRY(rollup_prepare(conn,
                                   ready ? "SELECT (SELECT COALESCE(MAX(rowid), 0) FROM proxy_request_logs) - MAX(0, "
                                           "(SELECT watermark FROM usage_rollup_state WHERE id = 1))"
                                         : "SELECT COALESCE(MAX(rowid), 0) FROM proxy_request_logs",
                                   {}));
    auto row = rows.step();
    if (!row) return std::unexpected(db_error(row.error()));
    return *row && rows.integer_or_zero(0) > kLargeCatchUpRows;
}

// Connection settings changed for the length of a build, and their values before it.
class BuildSettings {
  public:
    explicit BuildSettings(Connection& conn) : m_conn(conn) {}
    BuildSettings(const BuildSettings&) = delete;
    BuildSettings& operator=(const BuildSettings&) = delete;
    ~BuildSettings() {
        for (auto it = m_before.rbegin(); it != m_before.rend(); ++it)
            (void)m_conn.exec(fmt::format("PRAGMA {} = {}", it->first, it->second));
    }
    // Sets the pragma to `value` unless `keep(current)` says its current value serves.
    template <class Keep> Result<void> change(const char* pragma, std::int64_t value, Keep keep) {
        using namespace rollup_detail;
        auto now = TRY(rollup_prepare(m_conn, fmt::format("PRAGMA {}", pragma), {}));
        auto got = now.step();
        if (!got) return std::unexpected(db_error(got.error()));
        if (!*got || now.column_type(0) != SQLITE_INTEGER || keep(now.integer_or_zero(0))) return {};
        m_before.emplace_back(pragma, now.integer_or_zero(0));
        return rollup_exec(m_conn, fmt::format("PRAGMA {} = {}", pragma, value));
    }

  private:
    Connection& m_conn;
    std::vector<std::pair<const char*, std::int64_t>> m_before;
};

} // namespace

std::shared_ptr<UsageRollupReadAhead> usage_rollup_read_ahead(Connection& conn) {
    return rollup_detail::rollup_read_ahead(conn);
}

Result<void> usage_rollup_catch_up(Connection& conn, DatabaseHandle* copy_back, UsageRollupReadAhead* ahead) {
    using namespace rollup_detail;
    TRY_VOID(rollup_register_functions(conn));
    // Other connections see the request log as this one does unless a transaction of the
    // caller's is open.
    const bool share = !conn.in_transaction();
    // Read before the savepoint, under the caller's lock: `synchronous` cannot change inside
    // a transaction.
    const bool ready = TRY(rollup_ready(conn));
    if (ahead && (!share || !rollup_read_ahead_holds(*ahead, conn, ready))) ahead = nullptr;
    const bool large = TRY(large_catch_up_ahead(conn, ready));
    BuildSettings settings(conn); // set back once the savepoint has ended, whatever its outcome
    const bool behind = large && share && copy_back != nullptr;
    if (large) {
        // A build of many rows writes tens of megabytes of sums in one transaction: with the
        // connection's usual cache SQLite spills them into the log half-way and reads the
        // freshly split pages back. The larger cache holds them until the commit, then shrinks
        // again.
        TRY_VOID(settings.change("cache_size", -kLargeCatchUpCacheKib,
                                 [](std::int64_t now) { return now <= -kLargeCatchUpCacheKib; }));
    }
    if (behind) {
        // The build's commit goes into the log without waiting for the disk, and the log is
        // copied back into the file behind the answer (the copy waits for the disk), instead of
        // on this thread at the commit. The sums commit together with their watermark and are
        // derived from the request log alone: a power cut that loses the commit loses both,
        // and the next statistic sums the same rows again.
        TRY_VOID(settings.change("synchronous", 1, [](std::int64_t now) { return now <= 1; }));
        TRY_VOID(settings.change("wal_autocheckpoint", 0, [](std::int64_t now) { return now <= 0; }));
    }
    auto outcome = in_savepoint(conn, "usage_rollup", [&]() -> Result<void> {
        if (!ready) TRY_VOID(rollup_create(conn));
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
            if (!merged.empty() && merged.back().second + 1 >= ha)
                merged.back().second = std::max(merged.back().second, hb);
            else
                merged.emplace_back(ha, hb);
        }
        if (!merged.empty()) {
            TRY_VOID(rollup_refresh_hours(conn, merged, share, ahead));
            TRY_VOID(rollup_exec(conn, "DELETE FROM usage_rollup_dirty"));
        }
        if (newest != watermark) {
            if (auto r = conn.execute("UPDATE usage_rollup_state SET watermark = ?1 WHERE id = 1", newest); !r)
                return std::unexpected(db_error(r.error()));
        }
        return {};
    });
    if (outcome && behind) copy_back->copy_log_back_behind();
    return outcome;
}

void usage_rollup_ready_reader(DatabaseHandle& db) {
    auto reader = db.lock_reader();
    if (!reader) return;
    Connection& conn = reader->conn();
    Transaction read(conn);
    if (!read.begin_sql()) return;
    if (const auto fresh = usage_rollup_up_to_date(conn); fresh && *fresh)
        (void)usage_rollup_twin_mode(conn, std::nullopt, std::nullopt);
    (void)read.commit_sql();
}

Result<RollupTwinMode> usage_rollup_twin_mode(Connection& conn, std::optional<std::int64_t> start,
                                              std::optional<std::int64_t> end) {
    using namespace rollup_detail;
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
