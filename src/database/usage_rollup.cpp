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
        if (sqlite3_create_function_v2(conn.raw(), name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, nullptr,
                                       step, final, nullptr) != SQLITE_OK)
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

Result<void> usage_rollup_catch_up(Connection& conn) {
    using namespace rollup_detail;
    TRY_VOID(rollup_register_functions(conn));
    // Other connections see the request log as this one does unless a transaction of the
    // caller's is open.
    const bool share = !conn.in_transaction();
    // A build of many rows writes tens of megabytes of sums in one transaction: with the
    // connection's usual cache SQLite spills them into the log half-way and reads the freshly
    // split pages back. The larger cache holds them until the commit, then shrinks again.
    std::optional<std::int64_t> usual_cache;
    const auto restore_cache = [&] {
        if (usual_cache) (void)conn.exec(fmt::format("PRAGMA cache_size = {}", *usual_cache));
    };
    auto outcome = in_savepoint(conn, "usage_rollup", [&]() -> Result<void> {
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
        // (The watermark of a first build lies below every rowid; rowids start at 1.)
        if (newest > watermark && newest - std::max<std::int64_t>(watermark, 0) > kLargeCatchUpRows && !usual_cache) {
            auto cache = TRY(rollup_prepare(conn, "PRAGMA cache_size", {}));
            auto got = cache.step();
            if (!got) return std::unexpected(db_error(got.error()));
            if (*got && cache.integer_or_zero(0) > -kLargeCatchUpCacheKib) {
                usual_cache = cache.integer_or_zero(0);
                TRY_VOID(rollup_exec(conn, fmt::format("PRAGMA cache_size = {}", -kLargeCatchUpCacheKib)));
            }
        }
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
            TRY_VOID(rollup_refresh_hours(conn, merged, share));
            TRY_VOID(rollup_exec(conn, "DELETE FROM usage_rollup_dirty"));
        }
        if (newest != watermark) {
            if (auto r = conn.execute("UPDATE usage_rollup_state SET watermark = ?1 WHERE id = 1", newest); !r)
                return std::unexpected(db_error(r.error()));
        }
        return {};
    });
    restore_cache();
    return outcome;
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
