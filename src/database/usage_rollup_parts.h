#pragma once
// The parts of the usage roll-up that its files share: the tables' layout, the SQL of a
// row's figures, the pieces a range is read from, and the summing of raw rows again.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/result.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "database/usage_rollup.h"
#include "database/usage_sql.h"

namespace quvix::database::rollup_detail {

inline constexpr std::int64_t kQuarter = 900;
inline constexpr std::int64_t kTimeMin = -4611686018427387904LL; // the twin filter's own bounds
inline constexpr std::int64_t kTimeMax = 4611686018427387903LL;
// Two families of the same tables: one keyed by app, provider and model, one by app alone
// (provider and model left empty) for the statistics that need no finer key.
inline constexpr const char* kFamilies[] = {"usage_rollup_", "usage_rollup_app_"};

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}
inline std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return -floor_div(-a, b); }

// A sum's counts (requests, successes, cost_hi, cost_lo, billed_input, output_tokens,
// cache_creation_tokens, cache_read_tokens, latency_ms, speed_output, speed_generation,
// est_speed_output, est_speed_duration, probe_proxy, probe_session) are one blob (see
// rollup_values): a row of one column is written and read in a fraction of the time of
// fifteen.
inline constexpr const char* kFigureColumns = "figures BLOB NOT NULL, ft_measured BLOB, ft_estimated BLOB";
// A sum's key texts (app, provider, model key) and twin class are numbered once in
// usage_rollup_keys; the sum tables hold the number. Keyed by two integers their rows are
// half as costly to write as rows keyed by the texts themselves, and a few times smaller.
inline constexpr const char* kKeyColumns = "k INTEGER NOT NULL";
inline constexpr const char* kKeysTable = "usage_rollup_keys";
inline constexpr const char* kFigureNames = "figures, ft_measured, ft_estimated";
inline constexpr const char* kFigureSums = "quvix_rollup_figures(figures)";
inline constexpr const char* kFirstTokenSums = "quvix_rollup_values(ft_measured), quvix_rollup_values(ft_estimated)";
inline constexpr std::int64_t kSaneTime = std::int64_t{1} << 62; // far from overflow at +-600

// floor(x / 900) in SQL, for the trigger bodies.
std::string quarter_sql(std::string_view x);

Result<void> rollup_exec(Connection& conn, const std::string& sql);
// The aggregates the sums are read with, on this connection.
Result<void> rollup_register_functions(Connection& conn);
Result<Statement> rollup_bind(SqlResult<Statement> stmt, const SqlParams& params);
Result<Statement> rollup_prepare(Connection& conn, const std::string& sql, const SqlParams& params);

template <class F> inline Result<void> in_savepoint(Connection& conn, const char* name, F&& work) {
    Savepoint savepoint(conn, name);
    if (auto r = savepoint.begin(); !r) return db_error(r.error());
    TRY_VOID(work());
    if (auto r = savepoint.release(); !r) return db_error(r.error());
    return {};
}

// Drops and creates the tables and triggers, every sum then missing.
Result<void> rollup_create(Connection& conn);
// The rollup is usable when both triggers exist (a table rebuilt by a migration loses them)
// and the state row carries this layout.
Result<bool> rollup_ready(Connection& conn);

// The twin class of row l: 1 for a session entry with a proxy twin under the per-row rule, 2
// for an OpenCode entry with a twin under the set rule (which alone removes OpenCode entries
// and lets them match with no cache-creation tokens), else 0.
std::string twin_class_sql();
// Per-row figures of the request log (alias l), in the column order rollup_read_row expects.
// With `for_sums` the provider's display name and the twin class are left out (columns 4 and
// 5 read '' and 0): the refresh finds twins itself and reads the raw columns it needs from
// column 22 on. Otherwise providers are joined as p.
std::string rollup_row_columns(bool for_sums = false);

// The statements that drop the day sums overlapping quarters [qa, qb]: those starting up to
// kDayDropReach quarters before qa (days are at most 27 hours long) and ending after it, with
// ?1 = qa - kDayDropReach, ?2 = qb, ?3 = qa.
inline constexpr std::int64_t kDayDropReach = 120;
std::vector<std::string> rollup_day_drop_sqls();
// Day sums overlapping quarters [qa, qb] no longer hold.
Result<void> rollup_drop_days(Connection& conn, std::int64_t qa, std::int64_t qb);
// Contiguous runs of sorted indexes.
std::vector<std::pair<std::int64_t, std::int64_t>> index_runs(const std::vector<std::int64_t>& sorted);

// A piece of a range read from one level: quarters [a, b), hours [a, b) or day sums that lie
// within quarters [a, b).
struct Piece {
    enum Level { minute, quarter, hour, day } level;
    std::int64_t a, b;
};
void push_quarter_gap(std::vector<Piece>& pieces, std::int64_t qa, std::int64_t qb);
std::string piece_sql(const Piece& p, const char* fam);
std::string pieces_sql(const std::vector<Piece>& pieces, const char* fam);

// Sums the day of quarters [q0, q1) from hours and quarters, replacing any day sum it overlaps.
Result<void> rollup_build_day(Connection& conn, std::int64_t q0, std::int64_t q1);
// The day sums of the days starting in quarters [qa, qb), read in one statement: a
// statistic's range asks for each of its local days (a year's range hundreds of times), and
// a statement per day was most of a summary's time. Building one day can neither add nor
// drop the exact sum of another day (local days do not overlap), so what was read holds for
// every later day of the same statistic.
struct KnownDays {
    bool read = false; // the look-up failed: no day counts as summed, none is built
    std::vector<std::pair<std::int64_t, std::int64_t>> spans; // (from_q, to_q), by from_q
};
KnownDays rollup_known_days(Connection& conn, std::int64_t qa, std::int64_t qb);
// Whether the day sum of quarters [q0, q1) exists (as `known` read it), building it when it
// does not and adding it to `known`; false when it cannot be built (a read-only file): the
// caller then reads hours and quarters.
bool rollup_ensure_day(Connection& conn, KnownDays& known, std::int64_t q0, std::int64_t q1);

// The twin classes a twin mode keeps.
std::vector<int> classes_of(RollupTwinMode mode);

// The quarters that rows with rowid above `watermark` dirty: their own and those of their
// twin window. When every row is new (a first build) that is the one run from the oldest
// row's quarters to the newest's, read from the time index.
Result<void> new_row_quarters(Connection& conn, std::int64_t watermark, std::vector<std::int64_t>& marks,
                              std::vector<std::pair<std::int64_t, std::int64_t>>& runs);

// Sums runs of whole hours again: drops their sums and the day sums they touch, then writes
// new ones from the raw rows. `share` allows reading on other connections (this one has no
// uncommitted changes to the request log that they would miss).
// With `ahead`, the pieces it read already are taken from it when they are the pieces cut here.
Result<void> rollup_refresh_hours(Connection& conn, const std::vector<std::pair<std::int64_t, std::int64_t>>& runs,
                                  bool share, UsageRollupReadAhead* ahead = nullptr);

// usage_rollup_read_ahead's work, and whether what it reads still holds for `conn` (whose
// sums' tables are `ready` or not) at the catch-up.
std::shared_ptr<UsageRollupReadAhead> rollup_read_ahead(Connection& conn);
bool rollup_read_ahead_holds(UsageRollupReadAhead& ahead, Connection& conn, bool ready);

} // namespace quvix::database::rollup_detail
