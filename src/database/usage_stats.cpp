/*
 * Answers the usage questions (totals, totals per app, trend points, figures per provider and per
 * model) from the request log and from the days held in usage_daily_rollups. Two families compute
 * the same figures: the reference_ functions run SQL over the raw rows, the rollup_ functions add
 * up pre-summed groups, and apart from hourly trends both add the share of usage_daily_rollups. A
 * query_ call first goes through rollup_answer, which picks a connection and checks or refreshes
 * the sums; without an answer from there it takes the indexed lock and runs the reference_ form. A
 * window, filter, rounding or sort rule changed in one family has to change in the other, or a
 * figure would depend on the path that served it. Result columns are read by position, so the SQL
 * builders and the row readers must be edited together.
 */
#include "database/usage_stats.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <type_traits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "database/database.h"
#include "database/usage_rollup.h"
#include "database/usage_stats_parts.h"

namespace quvix::database::usage_stats {

namespace stats_detail {

// Lets the database pick the twin filter for the filter's own dates, then leaves the rest to
// raw_stats_clause_with. A failure while choosing that filter is returned before any clause is
// built.
Result<StatsClause> raw_stats_clause(database::Connection& conn, const database::UsageStatsFilters& f, bool with_app,
                                     bool always_join) {
    return raw_stats_clause_with(TRY(database::build_session_dedup_filter(conn, "l", f.start_date, f.end_date)), f,
                                 with_app, always_join);
}

// Builds WHERE, parameters and join for raw rows around a twin filter chosen beforehand.
// Conditions and parameters are pushed in step, because the plain ? marks are numbered by their
// place in the text; a condition added without its value, or in another order, would shift the
// later ones. The twin filter comes first and brings no parameter of its own.
StatsClause raw_stats_clause_with(std::string dedup, const database::UsageStatsFilters& f, bool with_app,
                                  bool always_join) {
    StatsClause out;
    std::vector<std::string> conds;
    conds.push_back(std::move(dedup));
    if (f.start_date) {
        conds.emplace_back("l.created_at >= ?");
        out.params.emplace_back(*f.start_date);
    }
    // Both ends are inclusive seconds, so a request stamped exactly at end_date counts.
    if (f.end_date) {
        conds.emplace_back("l.created_at <= ?");
        out.params.emplace_back(*f.end_date);
    }
    // The column is folded before the comparison, so a filter of "claude" also takes in
    // "claude-desktop" rows. The per-app summary passes with_app as false and thereby ignores the
    // app filter.
    if (with_app && f.app_type) {
        conds.push_back(database::fold_app_type_sql("l") + " = ?");
        out.params.emplace_back(*f.app_type);
    }
    database::push_provider_model_filters(conds, out.params, "l", "p", f.provider_name, f.model);
    out.where = database::where_clause(conds);
    // The provider-name condition refers to alias p, so the join must be present whenever that
    // filter is given. Callers that select the display name ask for it with always_join; otherwise
    // the statement is spared the join.
    if (always_join || f.provider_name) out.join = kRawProviderJoin;
    return out;
}

// The daily-table counterpart of raw_stats_clause_with, needing no connection because it has no
// twin filter. Its rows cover whole days, so a partly covered day at either end is left out: a
// range from 10:00 on the 3rd to 23:59:30 on the 5th takes in the 4th and the 5th.
Result<StatsClause> rollup_stats_clause(const database::UsageStatsFilters& f, bool with_app, bool always_join) {
    StatsClause out;
    std::vector<std::string> conds;
    const auto bounds = TRY(database::rollup_date_bounds(f.start_date, f.end_date));
    database::push_rollup_date_filters(conds, out.params, "r.date", bounds);
    if (with_app && f.app_type) {
        conds.push_back(database::fold_app_type_sql("r") + " = ?");
        out.params.emplace_back(*f.app_type);
    }
    // The alias p2 has to be the one kRollupProviderJoin introduces, as p is for kRawProviderJoin.
    database::push_provider_model_filters(conds, out.params, "r", "p2", f.provider_name, f.model);
    out.where = database::where_clause(conds);
    if (always_join || f.provider_name) out.join = kRollupProviderJoin;
    return out;
}

// Derives the ratios and the grand total in one place for both ways of answering. `input` must be
// billed input, from which cache tokens were already taken where the client counts them inside;
// otherwise real_total_tokens and the hit rate would count them twice.
database::UsageSummary make_summary(std::uint64_t requests, double cost, std::uint64_t input, std::uint64_t output,
                                    std::uint64_t cache_creation, std::uint64_t cache_read, std::uint64_t successes) {
    database::UsageSummary s;
    s.total_requests = requests;
    s.total_cost = database::format_cost_real(cost);
    s.total_input_tokens = input;
    s.total_output_tokens = output;
    s.total_cache_creation_tokens = cache_creation;
    s.total_cache_read_tokens = cache_read;
    s.real_total_tokens = input + output + cache_creation + cache_read;
    // Output tokens stay out of the base. With 600 input, 100 cache creation and 300 cache read
    // tokens the rate is 300 / 1000 = 0.3; a base of zero gives 0.0 instead of a division by zero.
    const std::uint64_t cache_base = input + cache_creation + cache_read;
    s.cache_hit_rate = cache_base == 0 ? 0.0 : static_cast<double>(cache_read) / static_cast<double>(cache_base);
    s.success_rate = success_rate(successes, requests);
    return s;
}

// Reads seven neighbouring columns from `first` on, in the order stats_raw_totals_sql and
// stats_rollup_totals_sql write them: requests, cost, input, output, cache creation, cache read,
// successes. The overall summary starts at column 0, the per-app one at 1, after the app type.
database::UsageSummary summary_from_row(const database::Statement& stmt, int first) {
    return make_summary(stats_u64(stmt, first), stats_real(stmt, first + 1), stats_u64(stmt, first + 2),
                        stats_u64(stmt, first + 3), stats_u64(stmt, first + 4), stats_u64(stmt, first + 5),
                        stats_u64(stmt, first + 6));
}

} // namespace stats_detail

namespace {

using namespace stats_detail;
using database::db_error;

// Raw parameters go first because the raw sub-select stands before the roll-up one in the
// statements that use this. Swapping the two halves in either place would bind values to the wrong
// conditions.
database::SqlParams stats_join_params(const StatsClause& raw, const StatsClause& rollup) {
    database::SqlParams params = raw.params;
    params.insert(params.end(), rollup.params.begin(), rollup.params.end());
    return params;
}

// The seven totals of raw rows, as one sub-select's columns.
std::string stats_raw_totals_sql() {
    // A SUM over no rows is NULL, hence the COALESCE to 0. Names and order must equal those of
    // stats_rollup_totals_sql: the summary reads the columns by name from both sub-selects, while
    // UNION ALL pairs them by position.
    return fmt::format("COUNT(*) AS requests, {} AS cost, COALESCE(SUM({}), 0) AS input, "
                       "COALESCE(SUM(l.output_tokens), 0) AS output, COALESCE(SUM(l.cache_creation_tokens), 0) AS cc, "
                       "COALESCE(SUM(l.cache_read_tokens), 0) AS cr, {} AS successes",
                       kCostSumRaw, database::billed_input_sql("l"), kSuccessCountRaw);
}

// A daily row already stands for many requests, so the request count is the sum of request_count
// and not COUNT(*), and successes likewise come from a stored counter.
std::string stats_rollup_totals_sql() {
    return fmt::format("COALESCE(SUM(r.request_count), 0) AS requests, {} AS cost, COALESCE(SUM({}), 0) AS input, "
                       "COALESCE(SUM(r.output_tokens), 0) AS output, COALESCE(SUM(r.cache_creation_tokens), 0) AS cc, "
                       "COALESCE(SUM(r.cache_read_tokens), 0) AS cr, COALESCE(SUM(r.success_count), 0) AS successes",
                       kCostSumRollup, database::billed_input_sql("r"));
}

// What one trend bucket has gathered so far. `total` is input plus output without cache tokens,
// unlike real_total_tokens of a summary. Cost is kept as six-decimal text and goes back through a
// number for each addition.
struct TrendFigures {
    std::uint64_t requests = 0;
    std::string cost = "0.000000";
    std::uint64_t total = 0, input = 0, output = 0, cache_creation = 0, cache_read = 0;
};

// Adds one row onto the bucket, so the same bucket can take a raw row first and a daily roll-up
// row later. The seven columns from `first` are requests, cost, total, input, output, cache
// creation and cache read.
void trend_add_row(TrendFigures& f, const database::Statement& stmt, int first) {
    f.requests += stats_u64(stmt, first);
    // The text held so far is parsed, added to and rounded again, so rounding happens per merge:
    // "0.100000" plus 0.0000004 stays "0.100000". The number of merges can therefore show in the
    // last digit.
    const double stored = std::strtod(f.cost.c_str(), nullptr);
    f.cost = database::format_cost_real(stats_real(stmt, first + 1) + stored);
    f.total += stats_u64(stmt, first + 2);
    f.input += stats_u64(stmt, first + 3);
    f.output += stats_u64(stmt, first + 4);
    f.cache_creation += stats_u64(stmt, first + 5);
    f.cache_read += stats_u64(stmt, first + 6);
}

// The label is put together by the caller: local midnight for a day bucket, the bucket's first
// second for an hour bucket.
UsageTrendPoint trend_point(std::string label, const TrendFigures& f) {
    UsageTrendPoint p;
    p.date = std::move(label);
    p.request_count = f.requests;
    p.total_cost = f.cost;
    p.total_tokens = f.total;
    p.total_input_tokens = f.input;
    p.total_output_tokens = f.output;
    p.total_cache_creation_tokens = f.cache_creation;
    p.total_cache_read_tokens = f.cache_read;
    return p;
}

// Figures of one trend bucket, in the order trend_add_row reads them.
std::string trend_raw_columns() {
    // The billed input expression is used twice below, once with output tokens added for the total
    // and once alone, so the two columns rest on the same definition of input.
    const std::string billed = database::billed_input_sql("l");
    return fmt::format("COUNT(*), {}, COALESCE(SUM(({}) + l.output_tokens), 0), COALESCE(SUM({}), 0), "
                       "COALESCE(SUM(l.output_tokens), 0), COALESCE(SUM(l.cache_creation_tokens), 0), "
                       "COALESCE(SUM(l.cache_read_tokens), 0)",
                       kCostSumRaw, billed, billed);
}

// The four speed sums of raw rows (measured, then estimated).
std::string stats_speed_columns() {
    // Tokens and milliseconds are summed under the same condition, so both sums cover the same
    // requests and no rate is averaged here. The measured pair takes the time after the first
    // token, the estimated pair the whole latency: 2000 ms with a first token at 500 ms adds 1500
    // to s2 if measured, or 2000 to s4 if estimated.
    return fmt::format("COALESCE(SUM(CASE WHEN {} THEN l.output_tokens ELSE 0 END), 0) AS s1, "
                       "COALESCE(SUM(CASE WHEN {} THEN l.latency_ms - l.first_token_ms ELSE 0 END), 0) AS s2, "
                       "COALESCE(SUM(CASE WHEN {} THEN l.output_tokens ELSE 0 END), 0) AS s3, "
                       "COALESCE(SUM(CASE WHEN {} THEN l.latency_ms ELSE 0 END), 0) AS s4",
                       database::measured_speed_sql("l"), database::measured_speed_sql("l"),
                       database::estimated_speed_sql("l"), database::estimated_speed_sql("l"));
}

// Takes s1 to s4 in the order stats_speed_columns writes them. The two first-token medians are not
// set here, since they need the single values and come from separate statements.
database::SpeedFigures speed_from_row(const database::Statement& stmt, int first) {
    database::SpeedFigures s;
    s.speed_output_tokens = stats_u64(stmt, first);
    s.speed_generation_ms = stats_u64(stmt, first + 1);
    s.est_speed_output_tokens = stats_u64(stmt, first + 2);
    s.est_speed_duration_ms = stats_u64(stmt, first + 3);
    return s;
}

// A key without samples gives no value rather than 0, so that "not measured" stays distinct from a
// time of zero.
std::optional<std::uint64_t> stats_median_of(const std::map<std::string, std::uint64_t>& m, const std::string& key) {
    const auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

} // namespace

namespace stats_detail {

// Adds raw totals and daily totals in one statement. Both sub-selects are aggregates without GROUP
// BY and so return exactly one row even from empty tables, which makes the comma join a single
// row.
Result<UsageSummary> reference_usage_summary(database::Connection& conn, const UsageStatsFilters& filters) {
    const auto raw = TRY(raw_stats_clause(conn, filters, true, false));
    const auto rollup = TRY(rollup_stats_clause(filters, true, false));
    const std::string sql = fmt::format(
        "SELECT COALESCE(d.requests, 0) + COALESCE(r.requests, 0), COALESCE(d.cost, 0) + COALESCE(r.cost, 0), "
        "COALESCE(d.input, 0) + COALESCE(r.input, 0), COALESCE(d.output, 0) + COALESCE(r.output, 0), "
        "COALESCE(d.cc, 0) + COALESCE(r.cc, 0), COALESCE(d.cr, 0) + COALESCE(r.cr, 0), "
        "COALESCE(d.successes, 0) + COALESCE(r.successes, 0) "
        "FROM (SELECT {} FROM proxy_request_logs l {} {}) d, (SELECT {} FROM usage_daily_rollups r {} {}) r",
        stats_raw_totals_sql(), raw.join, raw.where, stats_rollup_totals_sql(), rollup.join, rollup.where);
    UsageSummary out;
    TRY_VOID(
        stats_each_row(conn, sql, stats_join_params(raw, rollup), [&](const database::Statement& s) -> Result<void> {
            // Runs once, for the single row the statement yields.
            out = summary_from_row(s, 0);
            return {};
        }));
    return out;
}

// Groups inside by the stored app type and outside by the folded name, so "claude" and
// "claude-desktop" are summed separately and then merged into one entry. The filter's app_type is
// left out of both clauses on purpose: the result lists the apps side by side.
Result<std::vector<AppUsageSummary>> reference_usage_summary_by_app(database::Connection& conn,
                                                                    const UsageStatsFilters& filters) {
    const auto raw = TRY(raw_stats_clause(conn, filters, false, false));
    const auto rollup = TRY(rollup_stats_clause(filters, false, false));
    const std::string sql = fmt::format(
        "SELECT app_type, SUM(requests), SUM(cost), SUM(input), SUM(output), SUM(cc), SUM(cr), SUM(successes) FROM ("
        "SELECT {} AS app_type, {} FROM proxy_request_logs l {} {} GROUP BY l.app_type "
        "UNION ALL SELECT {} AS app_type, {} FROM usage_daily_rollups r {} {} GROUP BY r.app_type) GROUP BY app_type",
        database::fold_app_type_sql("l"), stats_raw_totals_sql(), raw.join, raw.where, database::fold_app_type_sql("r"),
        stats_rollup_totals_sql(), rollup.join, rollup.where);
    std::vector<AppUsageSummary> out;
    TRY_VOID(
        stats_each_row(conn, sql, stats_join_params(raw, rollup), [&](const database::Statement& s) -> Result<void> {
            AppUsageSummary a{s.text_or_empty(0), summary_from_row(s, 1)};
            // An app with neither requests nor tokens carries nothing to show and is dropped. One
            // of the two is enough to keep it.
            if (a.summary.total_requests != 0 || a.summary.real_total_tokens != 0) out.push_back(std::move(a));
            return {};
        }));
    // Largest token total first; the stable sort leaves apps with equal totals in the order the
    // statement returned them.
    std::stable_sort(out.begin(), out.end(), [](const AppUsageSummary& a, const AppUsageSummary& b) {
        return a.summary.real_total_tokens > b.summary.real_total_tokens;
    });
    return out;
}

// The days already moved into the daily roll-up table, added onto the figures of each local day.
Result<void> add_daily_rollup_days(database::Connection& conn, const UsageStatsFilters& filters, std::int64_t start,
                                   std::int64_t end, std::map<std::string, TrendFigures>& days) {
    // Uses the resolved start and end, not the filter's own dates, which may be missing or in the
    // wrong order. The braces fill UsageStatsFilters by position, so its field order matters here.
    StatsClause rollup = TRY(rollup_stats_clause(
        UsageStatsFilters{start, end, filters.app_type, filters.provider_name, filters.model}, true, false));
    const std::string billed = database::billed_input_sql("r");
    const std::string rollup_sql = fmt::format(
        "SELECT r.date, COALESCE(SUM(r.request_count), 0), {}, COALESCE(SUM(({}) + r.output_tokens), 0), "
        "COALESCE(SUM({}), 0), COALESCE(SUM(r.output_tokens), 0), COALESCE(SUM(r.cache_creation_tokens), 0), "
        "COALESCE(SUM(r.cache_read_tokens), 0) FROM usage_daily_rollups r {} {} GROUP BY r.date ORDER BY r.date ASC",
        kCostSumRollup, billed, billed, rollup.join, rollup.where);
    // The date is column 0, so the seven figures start at column 1.
    return stats_each_row(conn, rollup_sql, rollup.params, [&](const database::Statement& s) -> Result<void> {
        const std::string text = s.text_or_empty(0);
        const auto day = database::parse_day(text);
        // One unreadable date fails the whole trend, instead of silently leaving its figures out
        // of the curve.
        if (!day) return AppError::database(fmt::format("解析 rollup 趋势日期失败: invalid date {}", text));
        // The key is written anew from the parsed date, so it has the same form as the keys
        // day_trend_points looks up. The lookup creates a day that had no raw rows; a day that had
        // some gets these figures on top.
        trend_add_row(days[database::format_day(*day)], s, 1);
        return {};
    });
}

// One point per local day from the first, zero for a day without figures.
std::vector<UsageTrendPoint> day_trend_points(const database::LocalDate& first_day, std::int64_t day_count,
                                              const std::map<std::string, TrendFigures>& days) {
    std::vector<UsageTrendPoint> out;
    // Clamps a negative count to 0 before the cast, which would otherwise turn it into an enormous
    // reservation.
    out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(day_count, 0)));
    for (std::int64_t i = 0; i < day_count; ++i) {
        // Steps through the calendar and not in blocks of 86400 seconds, so days of 23 or 25 hours
        // at a clock change neither repeat nor skip a date.
        const auto day = database::add_days(first_day, static_cast<int>(i));
        const auto it = days.find(database::format_day(day));
        // The first point also carries midnight of its day, even when the range begins later that
        // day and its figures cover only the rest of it.
        out.push_back(
            trend_point(database::local_midnight_rfc3339(day), it == days.end() ? TrendFigures{} : it->second));
    }
    return out;
}

// Picks the bucket size from the length of the window: more than 86400 seconds gives local days,
// anything up to exactly 86400 gives hours. The caller supplies `now`, which matters only when the
// filter has no end.
Result<std::vector<UsageTrendPoint>> reference_usage_trends(database::Connection& conn,
                                                            const UsageStatsFilters& filters, std::int64_t now) {
    const std::int64_t end = filters.end_date.value_or(now);
    // A start that is missing or not before the end is replaced by the 24 hours up to the end:
    // with both at 1000000, the window begins at 913600. The span is therefore at least one
    // second.
    const std::int64_t start = filters.start_date && *filters.start_date < end ? *filters.start_date : end - 86400;

    // These conditions are kept apart from the time window because the day and the hour statement
    // number their own parameters differently. In both, the filter text has to follow the numbered
    // marks: SQLite gives a plain ? the number after the highest one used so far.
    std::vector<std::string> filter_conds;
    database::SqlParams filter_params;
    if (filters.app_type) {
        filter_conds.push_back(database::fold_app_type_sql("l") + " = ?");
        filter_params.emplace_back(*filters.app_type);
    }
    database::push_provider_model_filters(filter_conds, filter_params, "l", "p", filters.provider_name, filters.model);
    std::string filter_sql;
    // The text starts with AND because it is appended to a WHERE that already has the window and
    // the twin filter. Without filters it stays empty and adds nothing.
    for (const auto& c : filter_conds) filter_sql += (filter_sql.empty() ? "AND " : " AND ") + c;
    const std::string join = filters.provider_name ? kRawProviderJoin : "";
    // Chosen for the resolved window, so that the filter covers the same seconds as the ?1 and ?2
    // bounds below.
    const std::string dedup = TRY(database::build_session_dedup_filter(conn, "l", start, end));

    std::vector<UsageTrendPoint> out;
    if (end - start > 86400) {
        const auto first = TRY(database::local_datetime_from_timestamp(start));
        const auto last = TRY(database::local_datetime_from_timestamp(end));
        const database::LocalDate first_day{first.year, first.month, first.day};
        // Counts both end days: from the 3rd at 18:00 to the 5th at 09:00 the difference is 2
        // days, giving 3 points.
        const std::int64_t day_count = database::days_between(first_day, {last.year, last.month, last.day}) + 1;

        std::map<std::string, TrendFigures> days;
        // Buckets by local calendar date, matching first_day and day_count, which also come from
        // local time. Grouping by UTC date would put requests near midnight on the neighbouring
        // day.
        const std::string raw_sql = fmt::format(
            "SELECT date(l.created_at, 'unixepoch', 'localtime') AS bucket_date, {} FROM proxy_request_logs l {} "
            "WHERE l.created_at >= ?1 AND l.created_at <= ?2 AND {} {} GROUP BY bucket_date ORDER BY bucket_date ASC",
            trend_raw_columns(), join, dedup, filter_sql);
        // Start and end fill ?1 and ?2, so the first filter value lands on ?3.
        database::SqlParams raw_params{start, end};
        raw_params.insert(raw_params.end(), filter_params.begin(), filter_params.end());
        TRY_VOID(stats_each_row(conn, raw_sql, raw_params, [&](const database::Statement& s) -> Result<void> {
            const std::string text = s.text_or_empty(0);
            const auto day = database::parse_day(text);
            if (!day) return AppError::database(fmt::format("解析趋势日期失败: invalid date {}", text));
            TrendFigures f;
            trend_add_row(f, s, 1);
            // Assigns and does not add, which is enough because the grouping returns a date once.
            // It also means the raw rows must be read before the daily roll-ups are added.
            days[database::format_day(*day)] = std::move(f);
            return {};
        }));

        // Has to come after the raw rows: the assignment above would otherwise overwrite what the
        // roll-ups had put into a day.
        TRY_VOID(add_daily_rollup_days(conn, filters, start, end, days));

        out = day_trend_points(first_day, day_count, days);
        return out;
    }

    // Hour buckets are built from raw rows alone, as a daily roll-up row cannot be split into
    // hours.
    const std::int64_t span = end - start;
    // Rounds up so that a started hour gets its own bucket: 5400 seconds give (5400 + 3599) / 3600
    // = 2, and 86400 give 24.
    const std::int64_t bucket_count = span < 1 ? 1 : (span + 3599) / 3600;
    std::vector<TrendFigures> buckets(static_cast<std::size_t>(bucket_count));
    // Hours are counted from the start of the window and not from the clock, so a window from
    // 10:20 has buckets at 10:20, 11:20 and so on.
    const std::string hour_sql = fmt::format(
        "SELECT CAST((l.created_at - ?1) / ?3 AS INTEGER) AS bucket_idx, {} FROM proxy_request_logs l {} "
        "WHERE l.created_at >= ?1 AND l.created_at <= ?2 AND {} {} GROUP BY bucket_idx ORDER BY bucket_idx ASC",
        trend_raw_columns(), join, dedup, filter_sql);
    // The bucket width takes ?3, which moves the filter values to ?4 and beyond. It is bound as a
    // 64-bit integer so that the division in the statement stays an integer one.
    database::SqlParams hour_params{start, end, std::int64_t{3600}};
    hour_params.insert(hour_params.end(), filter_params.begin(), filter_params.end());
    TRY_VOID(stats_each_row(conn, hour_sql, hour_params, [&](const database::Statement& s) -> Result<void> {
        // With a window of 7200 seconds there are buckets 0 and 1, while a request at offset 7200
        // gets index 2; the min below brings it back to 1. Without it the access would run past
        // the vector.
        const std::int64_t idx = stats_int(s, 0);
        // A negative index would become a huge position in the cast below, so such a row is
        // skipped.
        if (idx < 0) return {};
        // A request at the very end of a whole-hour range belongs to the last hour.
        trend_add_row(buckets[static_cast<std::size_t>(std::min(idx, bucket_count - 1))], s, 1);
        return {};
    }));
    // Walks the buckets and not the rows, so an hour without requests still yields a point with
    // zeros.
    out.reserve(buckets.size());
    for (std::int64_t i = 0; i < bucket_count; ++i) {
        const auto at = TRY(database::local_datetime_from_timestamp(start + i * 3600));
        out.push_back(trend_point(database::rfc3339_of(at), buckets[static_cast<std::size_t>(i)]));
    }
    return out;
}

// Sums raw rows and daily rows per model key, then fills the first-token medians with two more
// statements. The sorting by cost is done in SQL on the unrounded sum, not on the six-decimal
// text.
Result<std::vector<ModelUsageStats>> reference_model_stats(database::Connection& conn,
                                                           const UsageStatsFilters& filters) {
    const auto raw = TRY(raw_stats_clause(conn, filters, true, false));
    const auto rollup = TRY(rollup_stats_clause(filters, true, false));
    // The daily half supplies four zeros for the speed columns to keep the UNION ALL aligned.
    // Speed figures thus describe the raw rows alone, while requests, tokens, cost and successes
    // include both halves.
    const std::string sql = fmt::format(
        "SELECT model, SUM(request_count), SUM(total_tokens), SUM(cost) AS total_cost, SUM(success), SUM(s1), SUM(s2), "
        "SUM(s3), SUM(s4) FROM ("
        "SELECT {mk_l} AS model, COUNT(*) AS request_count, COALESCE(SUM({tt_l}), 0) AS total_tokens, {cost_l} AS "
        "cost, "
        "{ok_l} AS success, {speed} FROM proxy_request_logs l {raw_join} {raw_where} GROUP BY {mk_l} "
        "UNION ALL SELECT {mk_r} AS model, COALESCE(SUM(r.request_count), 0), COALESCE(SUM({tt_r}), 0), {cost_r}, "
        "COALESCE(SUM(r.success_count), 0), 0, 0, 0, 0 FROM usage_daily_rollups r {rollup_join} {rollup_where} "
        "GROUP BY {mk_r}) GROUP BY model ORDER BY total_cost DESC",
        fmt::arg("mk_l", database::model_key_sql("l")), fmt::arg("tt_l", database::total_tokens_sql("l")),
        fmt::arg("cost_l", kCostSumRaw), fmt::arg("ok_l", kSuccessCountRaw), fmt::arg("speed", stats_speed_columns()),
        fmt::arg("raw_join", raw.join), fmt::arg("raw_where", raw.where),
        fmt::arg("mk_r", database::model_key_sql("r")), fmt::arg("tt_r", database::total_tokens_sql("r")),
        fmt::arg("cost_r", kCostSumRollup), fmt::arg("rollup_join", rollup.join),
        fmt::arg("rollup_where", rollup.where));
    std::vector<ModelUsageStats> out;
    TRY_VOID(
        stats_each_row(conn, sql, stats_join_params(raw, rollup), [&](const database::Statement& s) -> Result<void> {
            ModelUsageStats m;
            m.model = s.text_or_empty(0);
            m.request_count = stats_u64(s, 1);
            m.total_tokens = stats_u64(s, 2);
            const double cost = stats_real(s, 3);
            m.total_cost = database::format_cost_real(cost);
            // Divides the unrounded cost, so the average does not inherit the rounding of
            // total_cost. A model without requests gets the zero text instead of a division by
            // zero.
            m.avg_cost_per_request = m.request_count == 0
                                         ? "0.000000"
                                         : database::format_cost_real(cost / static_cast<double>(m.request_count));
            m.success_rate = success_rate(stats_u64(s, 4), m.request_count);
            m.speed = speed_from_row(s, 5);
            out.push_back(std::move(m));
            return {};
        }));
    const std::string from = fmt::format("FROM proxy_request_logs l {}", raw.join);
    // The medians reuse the raw WHERE and its parameters alone, since no roll-up clause occurs in
    // that statement. The key must be the expression the rows were grouped by, otherwise the
    // lookups by m.model below would miss.
    const auto measured = TRY(database::first_token_medians(conn, database::model_key_sql("l"), from, raw.where,
                                                            database::measured_first_token_sql("l"), raw.params));
    const auto estimated = TRY(database::first_token_medians(conn, database::model_key_sql("l"), from, raw.where,
                                                             database::estimated_first_token_sql("l"), raw.params));
    for (auto& m : out) {
        m.speed.first_token_median_ms = stats_median_of(measured, m.model);
        m.speed.est_first_token_median_ms = stats_median_of(estimated, m.model);
    }
    return out;
}

// Groups by provider id together with the app type as stored, so "claude" and "claude-desktop"
// remain separate rows here, unlike in the per-app summary.
Result<std::vector<ProviderUsageStats>> reference_provider_stats(database::Connection& conn,
                                                                 const UsageStatsFilters& filters) {
    // The last argument forces the providers join even without a name filter, because the display
    // name is selected from it.
    const auto raw = TRY(raw_stats_clause(conn, filters, true, true));
    const auto rollup = TRY(rollup_stats_clause(filters, true, true));
    // Latency is carried as a sum and divided at the end, with a daily average weighted by its
    // request count. Two raw requests totalling 300 ms and a daily row of 8 requests averaging 100
    // ms give (300 + 800) / 10 = 110, where averaging 150 and 100 would give 125.
    const std::string sql = fmt::format(
        "SELECT provider_id, app_type, provider_name, SUM(request_count), SUM(total_tokens), SUM(cost) AS total_cost, "
        "SUM(success), CASE WHEN SUM(request_count) > 0 THEN SUM(latency_sum) / SUM(request_count) ELSE 0 END, "
        "SUM(s1), SUM(s2), SUM(s3), SUM(s4) FROM ("
        "SELECT l.provider_id AS provider_id, l.app_type AS app_type, {name_l} AS provider_name, COUNT(*) AS "
        "request_count, COALESCE(SUM({tt_l}), 0) AS total_tokens, {cost_l} AS cost, {ok_l} AS success, "
        "COALESCE(SUM(l.latency_ms), 0) AS latency_sum, {speed} FROM proxy_request_logs l {raw_join} {raw_where} "
        "GROUP BY l.provider_id, l.app_type "
        "UNION ALL SELECT r.provider_id, r.app_type, {name_r}, COALESCE(SUM(r.request_count), 0), "
        "COALESCE(SUM({tt_r}), 0), {cost_r}, COALESCE(SUM(r.success_count), 0), "
        "COALESCE(SUM(r.avg_latency_ms * r.request_count), 0), 0, 0, 0, 0 FROM usage_daily_rollups r {rollup_join} "
        "{rollup_where} GROUP BY r.provider_id, r.app_type) GROUP BY provider_id, app_type ORDER BY total_cost DESC",
        fmt::arg("name_l", database::provider_display_name_sql("p", "l")),
        fmt::arg("tt_l", database::total_tokens_sql("l")), fmt::arg("cost_l", kCostSumRaw),
        fmt::arg("ok_l", kSuccessCountRaw), fmt::arg("speed", stats_speed_columns()), fmt::arg("raw_join", raw.join),
        fmt::arg("raw_where", raw.where), fmt::arg("name_r", database::provider_display_name_sql("p2", "r")),
        fmt::arg("tt_r", database::total_tokens_sql("r")), fmt::arg("cost_r", kCostSumRollup),
        fmt::arg("rollup_join", rollup.join), fmt::arg("rollup_where", rollup.where));
    std::vector<ProviderUsageStats> out;
    TRY_VOID(
        stats_each_row(conn, sql, stats_join_params(raw, rollup), [&](const database::Statement& s) -> Result<void> {
            ProviderUsageStats p;
            p.provider_id = s.text_or_empty(0);
            p.app_type = s.text_or_empty(1);
            p.provider_name = s.text_or_empty(2);
            p.request_count = stats_u64(s, 3);
            p.total_tokens = stats_u64(s, 4);
            p.total_cost = database::format_cost_real(stats_real(s, 5));
            p.success_rate = success_rate(stats_u64(s, 6), p.request_count);
            p.avg_latency_ms = stats_u64(s, 7);
            p.speed = speed_from_row(s, 8);
            out.push_back(std::move(p));
            return {};
        }));
    const std::string from = fmt::format("FROM proxy_request_logs l {}", raw.join);
    // Joins the two grouping columns into one text key. The separator keeps pairs apart that would
    // otherwise read the same, such as "a" + "bc" and "ab" + "c".
    const std::string key = "l.provider_id || char(31) || l.app_type";
    const auto measured = TRY(
        database::first_token_medians(conn, key, from, raw.where, database::measured_first_token_sql("l"), raw.params));
    const auto estimated = TRY(database::first_token_medians(conn, key, from, raw.where,
                                                             database::estimated_first_token_sql("l"), raw.params));
    for (auto& p : out) {
        // Must be composed exactly as the SQL key above; '\x1f' is the character that char(31)
        // writes.
        const std::string k = p.provider_id + '\x1f' + p.app_type;
        p.speed.first_token_median_ms = stats_median_of(measured, k);
        p.speed.est_first_token_median_ms = stats_median_of(estimated, k);
    }
    return out;
}

} // namespace stats_detail

namespace {

using database::RollupFigures;
using database::RollupTwinMode;

// Carries everything but the dates, which the sum functions take as separate arguments. with_app
// has the same meaning as in the two clause builders.
database::RollupFilters rollup_filters(const UsageStatsFilters& f, bool with_app) {
    return database::RollupFilters{with_app ? f.app_type : std::nullopt, f.provider_name, f.model};
}

// The median of first-token times: the middle value, or the two middle values' mean rounded
// down; none without values.
// Over a narrow span of values (first-token times of a month are mostly within a few seconds
// of each other) counting each value is several times faster than selecting in place.
std::optional<std::pair<std::uint64_t, std::uint64_t>> middle_by_counting(const std::vector<std::uint64_t>& v) {
    constexpr std::uint64_t kMaxSpan = 1u << 16;
    // Needs at least one value, since both iterators are dereferenced on the next line. median_of
    // returns for an empty list before calling this.
    const auto [lo_it, hi_it] = std::minmax_element(v.begin(), v.end());
    const std::uint64_t lo = *lo_it, span = *hi_it - lo;
    // Gives up when the table would be large in itself or large for the number of values, as
    // clearing and scanning it would then cost more than it saves. 100 values allow a span of up
    // to 1424, 2000 values up to 9024; beyond that median_of selects in place.
    if (span >= kMaxSpan || span > 4 * v.size() + 1024) return std::nullopt;
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(*hi_it - lo) + 1, 0);
    for (const std::uint64_t x : v) ++counts[static_cast<std::size_t>(x - lo)];
    // The values at sorted positions mid - 1 (for an even count) and mid.
    const std::size_t mid = v.size() / 2;
    // For 3, 5, 8, 9 mid is 2 and want_lower is 1. The running count reaches 2 at value 5, which
    // becomes the lower middle, and 3 at value 8, which ends the loop with the pair 5 and 8. For
    // an odd count both positions are the same, so both parts of the pair are equal.
    const std::size_t want_lower = v.size() % 2 == 1 ? mid : mid - 1;
    std::optional<std::uint64_t> lower;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        seen += counts[i];
        if (!lower && seen > want_lower) lower = lo + i;
        if (seen > mid) return std::pair{*lower, lo + i};
    }
    return std::nullopt;
}

// Takes the list by value because selecting in place reorders it; callers that no longer need
// theirs move it in.
std::optional<std::uint64_t> median_of(std::vector<std::uint64_t> v) {
    if (v.empty()) return std::nullopt;
    if (const auto middle = middle_by_counting(v)) {
        const auto [lower, upper] = *middle;
        if (v.size() % 2 == 1) return upper;
        // Halves before adding, so the sum of two large values cannot overflow, and then restores
        // the unit lost when both are odd: 7 and 9 give 3 + 4 + 1 = 8, while 5 and 8 give 2 + 4 +
        // 0 = 6.
        return lower / 2 + upper / 2 + (lower % 2 + upper % 2) / 2;
    }
    const std::size_t mid = v.size() / 2;
    // Puts the upper middle value at position mid with nothing larger before it. The lower middle
    // is then simply the largest value of the front part, and a full sort is not needed.
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
    const std::uint64_t upper = v[mid];
    if (v.size() % 2 == 1) return upper;
    const std::uint64_t lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid));
    return lower / 2 + upper / 2 + (lower % 2 + upper % 2) / 2;
}

// Brings the pre-summed tables up to date; false (logged) when they cannot be, and the query
// then answers from the raw rows.
bool rollup_usable(database::DatabaseHandle& db, database::Connection& conn) {
    // A failed catch-up becomes a logged warning and false instead of an error, so that the caller
    // can still turn to the raw rows.
    if (auto r = database::usage_rollup_catch_up(conn, &db); !r) {
        core::log::log_target("quvix_lib::services::usage_stats")
            ->warn("Usage statistics read the raw request log: {}", r.error().display());
        return false;
    }
    return true;
}

// The sums are signed while the reported figures are not. A plain cast would turn -1 into
// 18446744073709551615, so negative values become 0.
std::uint64_t as_u64(std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, v)); }

// Collapses groups into one set of figures, whatever keys they were split by. No groups give the
// default figures.
RollupFigures sum_of(const std::vector<database::RollupGroup>& groups) {
    RollupFigures f;
    for (const auto& g : groups) f.add(g.figures);
    return f;
}

// The share of usage_daily_rollups in one result, kept apart from the pre-summed figures of the
// request log until summary_of joins them.
struct DailyPart {
    std::uint64_t requests = 0, input = 0, output = 0, cc = 0, cr = 0, successes = 0;
    double cost = 0;
};

// Reads the daily totals keyed by the SQL expression `group`. That text goes into the statement as
// it stands, so it has to be a fixed fragment and not a filter value. An empty `group` selects ''
// as the key and drops GROUP BY, so one row under the key "" comes back even from an empty table.
Result<std::map<std::string, DailyPart>> daily_parts(database::Connection& conn, const UsageStatsFilters& filters,
                                                     bool with_app, const std::string& group) {
    const auto rollup = TRY(rollup_stats_clause(filters, with_app, false));
    const std::string sql =
        fmt::format("SELECT {}, {} FROM usage_daily_rollups r {} {} {}", group.empty() ? "''" : group,
                    stats_rollup_totals_sql(), rollup.join, rollup.where, group.empty() ? "" : "GROUP BY " + group);
    std::map<std::string, DailyPart> out;
    TRY_VOID(stats_each_row(conn, sql, rollup.params, [&](const database::Statement& s) -> Result<void> {
        DailyPart& d = out[s.text_or_empty(0)];
        // Column 0 is the key, so the totals of stats_rollup_totals_sql sit one place further
        // right.
        d.requests += stats_u64(s, 1);
        d.cost += stats_real(s, 2);
        d.input += stats_u64(s, 3);
        d.output += stats_u64(s, 4);
        d.cc += stats_u64(s, 5);
        d.cr += stats_u64(s, 6);
        d.successes += stats_u64(s, 7);
        return {};
    }));
    return out;
}

// Clamps the signed sums before adding the unsigned daily share, and adds the costs as numbers so
// that make_summary rounds once. Passing both through make_summary gives the ratios the same
// definition as in the raw form.
UsageSummary summary_of(const RollupFigures& f, const DailyPart& d) {
    return make_summary(as_u64(f.requests) + d.requests, f.cost.to_real() + d.cost, as_u64(f.billed_input) + d.input,
                        as_u64(f.output) + d.output, as_u64(f.cache_creation) + d.cc, as_u64(f.cache_read) + d.cr,
                        as_u64(f.successes) + d.successes);
}

// Counterpart of reference_usage_summary. The twin mode is settled for the range first and handed
// to the sum, since it decides which session rows count as repeats.
Result<UsageSummary> rollup_usage_summary(database::Connection& conn, const UsageStatsFilters& filters) {
    const auto mode = TRY(database::usage_rollup_twin_mode(conn, filters.start_date, filters.end_date));
    const auto groups = TRY(database::usage_rollup_sum(conn, filters.start_date, filters.end_date, mode,
                                                       rollup_filters(filters, true), false));
    const auto daily = TRY(daily_parts(conn, filters, true, ""));
    // The empty key is the one daily_parts uses for an ungrouped total; the zero share covers a
    // map without it.
    const auto it = daily.find("");
    return summary_of(sum_of(groups), it == daily.end() ? DailyPart{} : it->second);
}

// Counterpart of reference_usage_summary_by_app, with the app filter likewise left out on both
// sides.
Result<std::vector<AppUsageSummary>> rollup_usage_summary_by_app(database::Connection& conn,
                                                                 const UsageStatsFilters& filters) {
    const auto mode = TRY(database::usage_rollup_twin_mode(conn, filters.start_date, filters.end_date));
    const auto groups = TRY(database::usage_rollup_sum(conn, filters.start_date, filters.end_date, mode,
                                                       rollup_filters(filters, false), true));
    std::map<std::string, RollupFigures> raw;
    // Folds the name in the same way as fold_app_type_sql does for the daily rows. If the two
    // differed, one app would show up as two entries with parts of its figures each.
    for (const auto& g : groups) raw[g.app_type == "claude-desktop" ? "claude" : g.app_type].add(g.figures);
    const auto daily = TRY(daily_parts(conn, filters, false, database::fold_app_type_sql("r")));
    std::map<std::string, UsageSummary> apps;
    // The first pass takes apps found in the request-log sums and adds their daily share. The
    // second adds apps known from daily rows alone, such as one last used before its rows were
    // moved there; the count check keeps it from replacing a finished summary.
    for (const auto& [app, f] : raw) {
        const auto it = daily.find(app);
        apps[app] = summary_of(f, it == daily.end() ? DailyPart{} : it->second);
    }
    for (const auto& [app, d] : daily)
        if (!apps.count(app)) apps[app] = summary_of(RollupFigures{}, d);
    std::vector<AppUsageSummary> out;
    for (auto& [app, summary] : apps)
        if (summary.total_requests != 0 || summary.real_total_tokens != 0) out.push_back({app, summary});
    // Apps with equal totals stay in name order, because the map above hands them over sorted by
    // key.
    std::stable_sort(out.begin(), out.end(), [](const AppUsageSummary& a, const AppUsageSummary& b) {
        return a.summary.real_total_tokens > b.summary.real_total_tokens;
    });
    return out;
}

// Turns sums into the shape trend_add_row works on. The total is taken after clamping and leaves
// cache tokens out, as in trend_raw_columns.
TrendFigures trend_figures_of(const RollupFigures& f) {
    TrendFigures t;
    t.requests = as_u64(f.requests);
    t.cost = database::format_cost_real(f.cost.to_real());
    t.input = as_u64(f.billed_input);
    t.output = as_u64(f.output);
    t.total = t.input + t.output;
    t.cache_creation = as_u64(f.cache_creation);
    t.cache_read = as_u64(f.cache_read);
    return t;
}

// Adds a later part of a bucket the way the raw statement's rows are merged: counts added,
// costs added as numbers and formatted again.
void trend_merge(TrendFigures& into, const TrendFigures& part) {
    into.requests += part.requests;
    into.cost =
        database::format_cost_real(std::strtod(part.cost.c_str(), nullptr) + std::strtod(into.cost.c_str(), nullptr));
    into.total += part.total;
    into.input += part.input;
    into.output += part.output;
    into.cache_creation += part.cache_creation;
    into.cache_read += part.cache_read;
}

// An error and "cannot serve" are different results here: the inner optional is empty when a local
// day has no known first second, and the caller then uses the raw rows.
Result<std::optional<std::vector<UsageTrendPoint>>>
rollup_usage_trends(database::Connection& conn, const UsageStatsFilters& filters, std::int64_t now) {
    const std::int64_t end = filters.end_date.value_or(now);
    // Same window rule as in reference_usage_trends. It must stay identical, or falling back would
    // answer for another range.
    const std::int64_t start = filters.start_date && *filters.start_date < end ? *filters.start_date : end - 86400;
    // One mode for the whole window, shared by the buckets, just as the raw form chooses one twin
    // filter for its whole statement.
    const auto mode = TRY(database::usage_rollup_twin_mode(conn, start, end));
    const auto rf = rollup_filters(filters, true);
    // Every bucket's figures come from one batch of statements.
    const auto buckets =
        [&](const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges) -> Result<std::vector<TrendFigures>> {
        // The results are used by position: figures[i] belongs to ranges[i], both for the days and
        // for the hours below.
        const auto sums = TRY(database::usage_rollup_sum_ranges(conn, ranges, mode, rf, false));
        std::vector<TrendFigures> figures;
        figures.reserve(sums.size());
        for (const auto& groups : sums) figures.push_back(trend_figures_of(sum_of(groups)));
        return figures;
    };
    std::vector<UsageTrendPoint> out;
    if (end - start > 86400) {
        const auto first = TRY(database::local_datetime_from_timestamp(start));
        const auto last = TRY(database::local_datetime_from_timestamp(end));
        const database::LocalDate first_day{first.year, first.month, first.day};
        const std::int64_t day_count = database::days_between(first_day, {last.year, last.month, last.day}) + 1;
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
        // The day's real first second is looked up instead of adding 86400, so days of 23 or 25
        // hours get their proper length.
        std::optional<std::int64_t> day_start =
            database::usage_rollup_local_day_start(first_day.year, first_day.month, first_day.day);
        for (std::int64_t i = 0; i < day_count; ++i) {
            const auto next = database::add_days(first_day, static_cast<int>(i) + 1);
            const auto next_start = database::usage_rollup_local_day_start(next.year, next.month, next.day);
            // One day without a known start or end gives up the whole curve, as its bounds could
            // not be stated and a gap would look like a day without use.
            if (!day_start || !next_start) return std::optional<std::vector<UsageTrendPoint>>{};
            // Bounds are inclusive, hence the minus one: neighbouring days touch without sharing a
            // second. With a day running from 0 up to 86400 and a window starting at 50000, the
            // first range is 50000 to 86399 and the next begins at 86400.
            ranges.emplace_back(std::max(start, *day_start), std::min(end, *next_start - 1));
            day_start = next_start;
        }
        const auto figures = TRY(buckets(ranges));
        // Fills the days by assignment before the daily roll-ups are added onto them; the reverse
        // order would lose the roll-ups.
        std::map<std::string, TrendFigures> days;
        for (std::int64_t i = 0; i < day_count; ++i)
            days[database::format_day(database::add_days(first_day, static_cast<int>(i)))] =
                figures[static_cast<std::size_t>(i)];
        TRY_VOID(add_daily_rollup_days(conn, filters, start, end, days));
        out = day_trend_points(first_day, day_count, days);
        return std::optional{std::move(out)};
    }
    const std::int64_t span = end - start;
    const std::int64_t bucket_count = span < 1 ? 1 : (span + 3599) / 3600;
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    // Hour ranges are inclusive too and the last one is cut at the end. For 0 to 5400 they are 0
    // to 3599 and 3600 to 5400, and the extra range below runs backwards from 7200 to 5400, so no
    // request can lie in it. For 0 to 7200 the extra range is the single second 7200.
    for (std::int64_t i = 0; i < bucket_count; ++i)
        ranges.emplace_back(start + i * 3600, std::min(end, start + i * 3600 + 3599));
    // A request at the very end of a whole-hour range belongs to the last hour; it is merged
    // into that hour as a later row of the raw statement would be.
    ranges.emplace_back(start + bucket_count * 3600, end);
    auto figures = TRY(buckets(ranges));
    // The extra range is the last entry and gets no point of its own, since the loop below stops
    // at bucket_count. It is merged only if it holds requests, which spares the cost text a
    // needless round trip.
    if (figures.back().requests != 0) trend_merge(figures[static_cast<std::size_t>(bucket_count - 1)], figures.back());
    out.reserve(static_cast<std::size_t>(bucket_count));
    for (std::int64_t i = 0; i < bucket_count; ++i) {
        const auto at = TRY(database::local_datetime_from_timestamp(start + i * 3600));
        out.push_back(trend_point(database::rfc3339_of(at), figures[static_cast<std::size_t>(i)]));
    }
    return std::optional{std::move(out)};
}

// The speed figures of one group; the medians take the group's first-token times.
database::SpeedFigures speed_figures_of(RollupFigures& f) {
    // Empties the two first-token lists by moving them into median_of, so this must be the last
    // use of those lists and run once per group. The other figures remain readable.
    database::SpeedFigures speed;
    speed.speed_output_tokens = as_u64(f.speed_output);
    speed.speed_generation_ms = as_u64(f.speed_generation);
    speed.est_speed_output_tokens = as_u64(f.est_speed_output);
    speed.est_speed_duration_ms = as_u64(f.est_speed_duration);
    speed.first_token_median_ms = median_of(std::move(f.ft_measured));
    speed.est_first_token_median_ms = median_of(std::move(f.ft_estimated));
    return speed;
}

// Highest cost first; equal costs keep the order they were summed in.
template <class Row> std::vector<Row> by_cost_descending(std::vector<std::pair<double, Row>> rows) {
    // Compares the costs as numbers, taken along beside each row, because as text "9.500000" would
    // rank above "10.000000" and differences below six decimals would vanish.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Row> out;
    out.reserve(rows.size());
    for (auto& [cost, row] : rows) out.push_back(std::move(row));
    return out;
}

// Counterpart of reference_model_stats: gathers both sources in a map by model key, then derives
// the figures. Here the medians come from the value lists within the groups instead of separate
// statements.
Result<std::vector<ModelUsageStats>> rollup_model_stats(database::Connection& conn, const UsageStatsFilters& filters) {
    const auto mode = TRY(database::usage_rollup_twin_mode(conn, filters.start_date, filters.end_date));
    auto groups =
        TRY(database::usage_rollup_sum(conn, filters.start_date, filters.end_date, mode, rollup_filters(filters, true),
                                       true, true, database::RollupKeys::model));
    // Keeps the two sources of one model apart until the end. The daily part has no speed or
    // first-token fields, as that table contributes none.
    struct ModelPart {
        RollupFigures raw;
        double rollup_cost = 0;
        std::uint64_t rollup_requests = 0, rollup_tokens = 0, rollup_successes = 0;
    };
    std::map<std::string, ModelPart> models;
    for (auto& g : groups) {
        ModelPart& m = models[g.model_key];
        // A part that is still untouched takes over the group by move, which spares copying its
        // first-token lists. Further groups with the same key are added.
        if (m.raw.requests == 0 && m.raw.ft_measured.empty() && m.raw.ft_estimated.empty())
            m.raw = std::move(g.figures);
        else
            m.raw.add(g.figures);
    }
    const auto rollup = TRY(rollup_stats_clause(filters, true, false));
    const std::string sql =
        fmt::format("SELECT {mk}, COALESCE(SUM(r.request_count), 0), COALESCE(SUM({tt}), 0), {cost}, "
                    "COALESCE(SUM(r.success_count), "
                    "0) FROM usage_daily_rollups r {join} {where} GROUP BY {mk}",
                    fmt::arg("mk", database::model_key_sql("r")), fmt::arg("tt", database::total_tokens_sql("r")),
                    fmt::arg("cost", kCostSumRollup), fmt::arg("join", rollup.join), fmt::arg("where", rollup.where));
    TRY_VOID(stats_each_row(conn, sql, rollup.params, [&](const database::Statement& s) -> Result<void> {
        // Looks up by the same model key as the groups above and creates a model that occurs in
        // daily rows alone; its request-log figures then stay at zero.
        ModelPart& m = models[s.text_or_empty(0)];
        m.rollup_requests = stats_u64(s, 1);
        m.rollup_tokens = stats_u64(s, 2);
        m.rollup_cost = stats_real(s, 3);
        m.rollup_successes = stats_u64(s, 4);
        return {};
    }));
    std::vector<std::pair<double, ModelUsageStats>> rows;
    for (auto& [key, part] : models) {
        const RollupFigures& f = part.raw;
        ModelUsageStats m;
        m.model = key;
        m.request_count = as_u64(f.requests) + part.rollup_requests;
        // Adds the signed sums first and clamps the result once, then adds the daily tokens.
        m.total_tokens = as_u64(f.billed_input + f.output + f.cache_creation + f.cache_read) + part.rollup_tokens;
        const double cost = f.cost.to_real() + part.rollup_cost;
        m.total_cost = database::format_cost_real(cost);
        m.avg_cost_per_request =
            m.request_count == 0 ? "0.000000" : database::format_cost_real(cost / static_cast<double>(m.request_count));
        m.success_rate = success_rate(as_u64(f.successes) + part.rollup_successes, m.request_count);
        // Comes after the other figures have been read, because it takes the first-token lists out
        // of part.raw, which f refers to.
        m.speed = speed_figures_of(part.raw);
        rows.emplace_back(cost, std::move(m));
    }
    return by_cost_descending(std::move(rows));
}

// Counterpart of reference_provider_stats, keyed by provider id and the unfolded app type.
Result<std::vector<ProviderUsageStats>> rollup_provider_stats(database::Connection& conn,
                                                              const UsageStatsFilters& filters) {
    const auto mode = TRY(database::usage_rollup_twin_mode(conn, filters.start_date, filters.end_date));
    auto groups =
        TRY(database::usage_rollup_sum(conn, filters.start_date, filters.end_date, mode, rollup_filters(filters, true),
                                       true, true, database::RollupKeys::app_provider));
    struct ProviderPart {
        std::string name;
        RollupFigures raw;
        double rollup_cost = 0;
        // Total milliseconds and not an average: the statement below multiplies each daily average
        // by its request count.
        std::int64_t rollup_latency = 0;
        std::uint64_t rollup_requests = 0, rollup_tokens = 0, rollup_successes = 0;
    };
    std::map<std::pair<std::string, std::string>, ProviderPart> providers;
    for (auto& g : groups) {
        ProviderPart& p = providers[{g.provider_id, g.app_type}];
        p.name = g.provider_name;
        if (p.raw.requests == 0 && p.raw.ft_measured.empty() && p.raw.ft_estimated.empty())
            p.raw = std::move(g.figures);
        else
            p.raw.add(g.figures);
    }
    // The join is forced here as well, for the display name in the select list.
    const auto rollup = TRY(rollup_stats_clause(filters, true, true));
    const std::string sql = fmt::format(
        "SELECT r.provider_id, r.app_type, {name}, COALESCE(SUM(r.request_count), 0), COALESCE(SUM({tt}), 0), {cost}, "
        "COALESCE(SUM(r.success_count), 0), COALESCE(SUM(r.avg_latency_ms * r.request_count), 0) FROM "
        "usage_daily_rollups r {join} {where} GROUP BY r.provider_id, r.app_type",
        fmt::arg("name", database::provider_display_name_sql("p2", "r")),
        fmt::arg("tt", database::total_tokens_sql("r")), fmt::arg("cost", kCostSumRollup),
        fmt::arg("join", rollup.join), fmt::arg("where", rollup.where));
    TRY_VOID(stats_each_row(conn, sql, rollup.params, [&](const database::Statement& s) -> Result<void> {
        ProviderPart& p = providers[{s.text_or_empty(0), s.text_or_empty(1)}];
        // A provider known from both sources ends up with the name of the daily row, which is
        // built by the same display-name rule with the aliases of the other table.
        p.name = s.text_or_empty(2);
        p.rollup_requests = stats_u64(s, 3);
        p.rollup_tokens = stats_u64(s, 4);
        p.rollup_cost = stats_real(s, 5);
        p.rollup_successes = stats_u64(s, 6);
        p.rollup_latency = stats_int(s, 7);
        return {};
    }));
    std::vector<std::pair<double, ProviderUsageStats>> rows;
    for (auto& [key, part] : providers) {
        const RollupFigures& f = part.raw;
        ProviderUsageStats p;
        p.provider_id = key.first;
        p.app_type = key.second;
        p.provider_name = part.name;
        p.request_count = as_u64(f.requests) + part.rollup_requests;
        p.total_tokens = as_u64(f.billed_input + f.output + f.cache_creation + f.cache_read) + part.rollup_tokens;
        const double cost = f.cost.to_real() + part.rollup_cost;
        p.total_cost = database::format_cost_real(cost);
        p.success_rate = success_rate(as_u64(f.successes) + part.rollup_successes, p.request_count);
        // Kept signed so that the division below is not drawn into unsigned arithmetic by the
        // daily count.
        const std::int64_t requests = f.requests + static_cast<std::int64_t>(part.rollup_requests);
        // Both latency parts are sums, so one division gives the average weighted by requests, cut
        // to whole milliseconds. Without requests it is 0.
        p.avg_latency_ms = requests > 0 ? as_u64((f.latency + part.rollup_latency) / requests) : 0;
        p.speed = speed_figures_of(part.raw);
        rows.emplace_back(cost, std::move(p));
    }
    return by_cost_descending(std::move(rows));
}

} // namespace

namespace {

// The answer `read` gives from the sums, or none when they cannot serve (the raw rows then
// answer). When another holds the connection (the index build behind a sync run holds it an
// index at a time) and the sums are up to date as committed, they are read on the handle's
// reading connection in one read transaction instead of waiting; otherwise on the connection,
// brought up to date first.
template <class Read>
auto rollup_answer(database::DatabaseHandle& db, Read read)
    -> Result<std::optional<typename std::invoke_result_t<Read, database::Connection&>::value_type>> {
    using Answer = typename std::invoke_result_t<Read, database::Connection&>::value_type;
    // Does not wait: a busy connection is the signal to try the reading connection first.
    auto lock = db.try_lock();
    if (!lock) {
        if (auto reader = db.lock_reader()) {
            database::Connection& conn = reader->conn();
            // Holds the freshness check and the reading in one snapshot. Without it a commit
            // between the two could change the sums after they had been found up to date.
            database::Transaction snapshot(conn);
            if (snapshot.begin_sql()) {
                // Stays empty when the sums are stale or the check fails. An error from `read` on
                // this path is not reported either; in these cases the function goes on to the
                // main connection.
                std::optional<Result<Answer>> answer;
                if (auto fresh = database::usage_rollup_up_to_date(conn); fresh && *fresh) answer.emplace(read(conn));
                (void)snapshot.commit_sql();
                if (answer && *answer) return std::optional<Answer>(std::move(**answer));
            }
        }
        // Waits for the connection, once the reader has gone out of scope. This is reached when
        // there is no reader, the snapshot did not begin or it gave no answer.
        lock.emplace(TRY(db.lock()));
    }
    // The catch-up runs under the lock that is also used for the reading that follows. An empty
    // answer tells the caller to use the raw rows.
    if (!rollup_usable(db, lock->conn())) return std::optional<Answer>();
    // From here an error from `read` is passed on to the caller and does not lead to the raw rows.
    return std::optional<Answer>(TRY(read(lock->conn())));
}

} // namespace

// Each statistic reads the sums when they are up to date, without waiting for request-log
// indexes a bulk import builds behind a sync run; the raw-row forms read through those
// indexes and wait for them.
Result<UsageSummary> query_usage_summary(database::DatabaseHandle& db, const UsageStatsFilters& filters) {
    if (auto answer = TRY(rollup_answer(db, [&](database::Connection& c) { return rollup_usage_summary(c, filters); })))
        return std::move(*answer);
    // The lock taken in rollup_answer ended with that call, so this one does not wait for its own
    // caller.
    auto lock = TRY(db.lock_indexed());
    return reference_usage_summary(lock.conn(), filters);
}

Result<std::vector<AppUsageSummary>> query_usage_summary_by_app(database::DatabaseHandle& db,
                                                                const UsageStatsFilters& filters) {
    if (auto answer =
            TRY(rollup_answer(db, [&](database::Connection& c) { return rollup_usage_summary_by_app(c, filters); })))
        return std::move(*answer);
    auto lock = TRY(db.lock_indexed());
    return reference_usage_summary_by_app(lock.conn(), filters);
}

Result<std::vector<UsageTrendPoint>> query_usage_trends(database::DatabaseHandle& db,
                                                        const UsageStatsFilters& filters) {
    // Reads the clock once, so the sums and a possible fallback work with the same `now` and hence
    // the same default window.
    return query_usage_trends_at(db, filters, static_cast<std::int64_t>(std::time(nullptr)));
}

Result<std::vector<UsageTrendPoint>> query_usage_trends_at(database::DatabaseHandle& db,
                                                           const UsageStatsFilters& filters, std::int64_t now) {
    // A local day without a first second (a zone that skips a date) is left to the raw rows.
    if (auto answer =
            TRY(rollup_answer(db, [&](database::Connection& c) { return rollup_usage_trends(c, filters, now); })))
        if (*answer) return std::move(**answer);
    // Reached in two cases: the sums could not be used at all, or they could but the inner
    // optional came back empty.
    auto lock = TRY(db.lock_indexed());
    return reference_usage_trends(lock.conn(), filters, now);
}

Result<std::vector<ProviderUsageStats>> query_provider_stats(database::DatabaseHandle& db,
                                                             const UsageStatsFilters& filters) {
    if (auto answer =
            TRY(rollup_answer(db, [&](database::Connection& c) { return rollup_provider_stats(c, filters); })))
        return std::move(*answer);
    auto lock = TRY(db.lock_indexed());
    return reference_provider_stats(lock.conn(), filters);
}

Result<std::vector<ModelUsageStats>> query_model_stats(database::DatabaseHandle& db, const UsageStatsFilters& filters) {
    if (auto answer = TRY(rollup_answer(db, [&](database::Connection& c) { return rollup_model_stats(c, filters); })))
        return std::move(*answer);
    auto lock = TRY(db.lock_indexed());
    return reference_model_stats(lock.conn(), filters);
}

} // namespace quvix::database::usage_stats
