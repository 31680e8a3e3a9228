#pragma once
// The SQL fragments every usage statistic is assembled from, each written for a table alias:
// billed input and total tokens, the speed and first-token sample conditions, the provider
// and model filters, the whole local days of the daily roll-ups, the first-token medians and
// the rule that keeps a request from counting twice when the local proxy logged it and a
// client's session log reported it again ("twins").
//
// Only these fixed fragments and integers computed here enter SQL text; every filter value
// travels as a bound parameter.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "database/local_time.h"
#include "database/sqlite.h"

namespace quvix::database {

using SqlParams = std::vector<SqlValue>;

// COALESCE(A.data_source, 'proxy'): a row without a data source was measured by the proxy.
std::string data_source_sql(std::string_view alias);
// "claude-desktop" counts as "claude".
std::string fold_app_type_sql(std::string_view alias);
// The pricing model when one was recorded, else the model.
std::string model_key_sql(std::string_view alias);
// The provider's name; without a providers row, the label of a session pseudo-provider or
// the id itself. `provider` is the alias of the joined providers table, `row` the row's.
std::string provider_display_name_sql(std::string_view provider, std::string_view row);

// Input tokens to bill: less the cache tokens that codex, gemini and grokbuild count inside
// the input (by input_token_semantics). An empty alias writes bare column names.
std::string billed_input_sql(std::string_view alias);
// Billed input + output + cache creation + cache read.
std::string total_tokens_sql(std::string_view alias);
// The effective input wrapped in parentheses (the roll-up's spelling of billed_input_sql).
std::string effective_input_tokens_sql(std::string_view alias);

std::string measured_speed_sql(std::string_view alias);
std::string estimated_speed_sql(std::string_view alias);
std::string measured_first_token_sql(std::string_view alias);
std::string estimated_first_token_sql(std::string_view alias);

// Appends the provider display-name and model-key conditions that are given.
void push_provider_model_filters(std::vector<std::string>& conditions, SqlParams& params, std::string_view row,
                                 std::string_view provider, const std::optional<std::string>& provider_name,
                                 const std::optional<std::string>& model);

// "WHERE c1 AND c2 ..." or "" for no condition.
std::string where_clause(const std::vector<std::string>& conditions);
// Binds `params` to ?first, ?first+1 ...
SqlResult<void> bind_params(Statement& stmt, const SqlParams& params, int first = 1);

// Whole local days of a range for usage_daily_rollups.date: the first day counts only when
// the start is a local midnight, the last only when the end lies in the day's last minute.
struct RollupDateBounds {
    std::optional<std::string> first_day; // "%Y-%m-%d"
    std::optional<std::string> last_day;
    bool empty = false; // the first counted day lies after the last
};
Result<RollupDateBounds> rollup_date_bounds(std::optional<std::int64_t> start_date,
                                            std::optional<std::int64_t> end_date);
void push_rollup_date_filters(std::vector<std::string>& conditions, SqlParams& params, std::string_view column,
                              const RollupDateBounds& bounds);

// Fails with "无法解析本地时间戳: {}" when the seconds have no local date-time.
Result<LocalDateTime> local_datetime_from_timestamp(std::int64_t seconds);
std::string rfc3339_of(const LocalDateTime& dt);
// 00:00:00 local on the date, with its offset; the current local time when midnight does
// not exist that day.
std::string local_midnight_rfc3339(const LocalDate& date);
std::string format_day(const LocalDate& date); // "%Y-%m-%d"
std::optional<LocalDate> parse_day(std::string_view text);
LocalDate add_days(const LocalDate& date, int days);
// Calendar days from `a` to `b` (negative when b is earlier).
std::int64_t days_between(const LocalDate& a, const LocalDate& b);

// Median first-token time per key over the rows of `from` + `where` that meet `condition`;
// an even count gives the two middle values' mean rounded down.
Result<std::map<std::string, std::uint64_t>> first_token_medians(Connection& conn, std::string_view key,
                                                                 std::string_view from, std::string_view where,
                                                                 std::string_view condition, const SqlParams& params);

// Whether a proxy row's model matches a session row's: equal in any case, "unknown" on
// either side, or a Codex session model equal to the proxy row's request model.
std::string model_match_sql(std::string_view proxy_model, std::string_view session_model,
                            std::string_view session_app_type, std::string_view session_data_source,
                            std::string_view proxy_request_model);
// Per-row form: false for a session row with a successful proxy twin.
std::string build_dedup_condition_sql(std::string_view alias);
// The per-row form under the name the roll-up maintenance uses.
std::string build_dedup_key_sql(std::string_view alias);
// The cheapest correct twin filter for a range: "1 = 1" when one side is empty, the per-row
// form when session rows are fewer than successful proxy rows, else one set exclusion.
Result<std::string> build_session_dedup_filter(Connection& conn, std::string_view alias,
                                               std::optional<std::int64_t> start_date,
                                               std::optional<std::int64_t> end_date);

// The filter build_session_dedup_filter writes for a range whose widened window holds these
// counts of successful proxy rows and session-log rows.
std::string session_dedup_filter_for_counts(std::string_view alias, std::optional<std::int64_t> start_date,
                                            std::optional<std::int64_t> end_date, std::int64_t proxy_rows,
                                            std::int64_t session_rows);

// The set exclusion of session_dedup_filter_for_counts written per row: it keeps exactly the
// same rows, but looks up twins for the rows read alone, which suits a statement that stops
// after a few rows (a page) where the set form would gather every twin of the range first.
std::string session_set_exclusion_per_row_sql(std::string_view alias, std::optional<std::int64_t> start_date,
                                              std::optional<std::int64_t> end_date);

// A REAL sum as the six-decimal text of a cost (rounded to nearest).
std::string format_cost_real(double value);

} // namespace quvix::database
