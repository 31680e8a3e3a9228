#pragma once
// Pieces the statistics queries share: the raw-row and roll-up clauses of a filter set, the
// lenient reads of aggregate columns and the summary built from totals.

#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "database/database.h"
#include "database/usage_records.h"
#include "database/usage_sql.h"

namespace quvix::database::usage_stats::stats_detail {

inline constexpr const char* kRawProviderJoin =
    "LEFT JOIN providers p ON l.provider_id = p.id AND l.app_type = p.app_type";
inline constexpr const char* kRollupProviderJoin =
    "LEFT JOIN providers p2 ON r.provider_id = p2.id AND r.app_type = p2.app_type";
inline constexpr const char* kCostSumRaw = "COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0)";
inline constexpr const char* kCostSumRollup = "COALESCE(SUM(CAST(r.total_cost_usd AS REAL)), 0)";
inline constexpr const char* kSuccessCountRaw =
    "COALESCE(SUM(CASE WHEN l.status_code >= 200 AND l.status_code < 300 THEN 1 ELSE 0 END), 0)";

struct StatsClause {
    std::string join;
    std::string where;
    database::SqlParams params;
};

// Raw rows: twin filter, start, end, folded app type, provider name, model key.
Result<StatsClause> raw_stats_clause(database::Connection& conn, const database::UsageStatsFilters& f, bool with_app,
                                     bool always_join);
// The same with the twin filter already chosen.
StatsClause raw_stats_clause_with(std::string dedup, const database::UsageStatsFilters& f, bool with_app,
                                  bool always_join);
// Roll-up rows: whole local days, folded app type, provider name, model key.
Result<StatsClause> rollup_stats_clause(const database::UsageStatsFilters& f, bool with_app, bool always_join);

// Aggregates come back as integer, real or NULL depending on the rows: read them leniently.
inline double stats_real(const database::Statement& stmt, int index) {
    const auto v = stmt.value(index);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* s = std::get_if<std::string>(&v)) return std::strtod(s->c_str(), nullptr);
    return 0;
}
inline std::int64_t stats_int(const database::Statement& stmt, int index) {
    const auto v = stmt.value(index);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    return stmt.integer_or_zero(index);
}
inline std::uint64_t stats_u64(const database::Statement& stmt, int index) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, stats_int(stmt, index)));
}

inline float success_rate(std::uint64_t successes, std::uint64_t requests) {
    if (requests == 0) return 0.0f;
    return static_cast<float>(successes) / static_cast<float>(requests) * 100.0f;
}

// Runs `sql` with `params` and hands every row to `on_row`.
template <class F>
Result<void> stats_each_row(database::Connection& conn, const std::string& sql, const database::SqlParams& params,
                            F&& on_row) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(database::db_error(stmt.error()));
    if (auto b = database::bind_params(*stmt, params); !b) return std::unexpected(database::db_error(b.error()));
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(database::db_error(row.error()));
        if (!*row) return {};
        TRY_VOID(on_row(*stmt));
    }
}

database::UsageSummary make_summary(std::uint64_t requests, double cost, std::uint64_t input, std::uint64_t output,
                                    std::uint64_t cache_creation, std::uint64_t cache_read, std::uint64_t successes);

// Reads the seven totals (requests, cost, input, output, cache creation, cache read,
// successes) starting at column `first`.
database::UsageSummary summary_from_row(const database::Statement& stmt, int first);

// Today's statements over the raw rows, each one SQL pass: the fallback when the pre-summed
// tables cannot be brought up to date, and the reference the pre-summed answers are held to.
// The caller holds the connection lock.
Result<database::UsageSummary> reference_usage_summary(database::Connection& conn,
                                                       const database::UsageStatsFilters& filters);
Result<std::vector<database::AppUsageSummary>>
reference_usage_summary_by_app(database::Connection& conn, const database::UsageStatsFilters& filters);
Result<std::vector<database::UsageTrendPoint>>
reference_usage_trends(database::Connection& conn, const database::UsageStatsFilters& filters, std::int64_t now);
Result<std::vector<database::ProviderUsageStats>> reference_provider_stats(database::Connection& conn,
                                                                           const database::UsageStatsFilters& filters);
Result<std::vector<database::ModelUsageStats>> reference_model_stats(database::Connection& conn,
                                                                     const database::UsageStatsFilters& filters);

} // namespace quvix::database::usage_stats::stats_detail
