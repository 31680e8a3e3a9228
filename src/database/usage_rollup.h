#pragma once
// Pre-summed figures of the request log, so that statistics over a million rows read a few
// thousand summed rows plus the raw rows at the ragged edges of a range.
//
// Rows are summed per quarter hour of Unix time (every real UTC offset is a whole number of
// quarter hours, so a local day is a union of quarters), per whole UTC hour, and per local
// day under the zone in force when the day was summed. A sum is keyed by app type, provider
// id, model key and twin class: whether the row is a session-log entry that the per-row twin
// rule removes (class 1), an OpenCode entry only the set rule removes (class 2), or neither.
//
// The sums cannot drift from the rows: new rows are found by rowid at query time; triggers on
// the request log note the quarters any update or delete touches (with the twin window on
// both sides); those quarters are summed again from the raw rows. A day sum exists only while
// none of its quarters changed, and is rebuilt on demand. Costs are summed as integers of
// 2^-60 dollars, so summing in stages gives the same total as summing all rows at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "database/sqlite.h"

namespace quvix::database {

// The exact sum of REAL costs, in units of 2^-60.
struct RollupCost {
    __int128 units = 0;
    void add_real(double value);
    double to_real() const;
};

struct RollupFigures {
    std::int64_t requests = 0, successes = 0;
    RollupCost cost;
    std::int64_t billed_input = 0, output = 0, cache_creation = 0, cache_read = 0;
    std::int64_t latency = 0;
    std::int64_t speed_output = 0, speed_generation = 0, est_speed_output = 0, est_speed_duration = 0;
    // Rows the twin filter's probe counts: successful proxy rows and session-log rows.
    std::int64_t probe_proxy = 0, probe_session = 0;
    // First-token times of the measured and estimated samples, when asked for (unordered).
    std::vector<std::uint64_t> ft_measured, ft_estimated;
    void add(const RollupFigures& other);
};

struct RollupGroup {
    std::string app_type, provider_id, model_key, provider_name;
    RollupFigures figures;
};

// Which twins a range's statistics leave out (the forms of build_session_dedup_filter).
enum class RollupTwinMode { keep_all, per_row, set };

struct RollupFilters {
    std::optional<std::string> app_type; // compared with the folded app type
    std::optional<std::string> provider_name;
    std::optional<std::string> model;
};

// The sums' own tables and triggers all carry this prefix. They are rebuilt from the request
// log whenever they are missing, so a dump leaves them out (its import refuses triggers).
inline constexpr std::string_view kUsageRollupPrefix = "usage_rollup_";
inline bool is_usage_rollup_object(std::string_view name) { return name.starts_with(kUsageRollupPrefix); }

class DatabaseHandle;

// The rows of a first build of the sums, read ahead of the catch-up that writes them
// (usage_rollup_read_ahead).
class UsageRollupReadAhead {
  public:
    virtual ~UsageRollupReadAhead() = default;
    // Whether a catch-up wrote the sums read ahead (or read the rows again itself).
    bool used() const { return m_used; }

  protected:
    bool m_used = false;
};

// Under the caller's lock on `conn`, as a large import that left the time index to be built
// behind it ends: the sums of a first build are read from that moment's rows, on the
// process's reading threads, while the catch-up waits for the index. Readers of their own
// hold the snapshot; they go through no index. Null when there is no such build to read
// (few rows, sums already kept, a single reading thread).
std::shared_ptr<UsageRollupReadAhead> usage_rollup_read_ahead(Connection& conn);

// Creates the tables and triggers when missing (then every sum is rebuilt) and folds in
// the rows added or changed since the last call. Runs under the caller's connection lock.
// With `copy_back`, the handle of `conn`, the log a build of many rows grew by is copied
// back into the file behind the answer, on the handle's own thread. With `ahead`, the pieces
// it read are written instead of read again, provided nothing was written through `conn`
// since it began and the pieces are the same.
Result<void> usage_rollup_catch_up(Connection& conn, DatabaseHandle* copy_back = nullptr,
                                   UsageRollupReadAhead* ahead = nullptr);

// True when the sums hold every row of the request log as the connection sees it, so that a
// connection that only reads can answer from them (inside one transaction of its own).
Result<bool> usage_rollup_up_to_date(Connection& conn);

// Readies the handle's reading connection for the statistics asked while another holds the
// shared connection (the index build behind a sync run): its schema read again after a
// change, the sums' statements prepared and the twin rule's all-time totals kept, which the
// page's first statistics and request pages after a sync all ask for. Does nothing while the
// sums are not up to date as committed.
void usage_rollup_ready_reader(DatabaseHandle& db);

// The twin form build_session_dedup_filter picks for [start, end], from the sums.
Result<RollupTwinMode> usage_rollup_twin_mode(Connection& conn, std::optional<std::int64_t> start,
                                              std::optional<std::int64_t> end);

// The keys of the entries `by_group` gives: all three, or the model key (or the app type and
// provider id) alone, the others left empty, for a statistic that merges the finer entries
// anyway (its sums and medians do not depend on the order the rows are met in).
enum class RollupKeys { app_provider_model, app_provider, model };

// Figures of the raw rows with created_at in [start, end] (absent: unbounded) that pass the
// filters and the twin mode. With `by_group` one entry per app type, provider id and model
// key (with the provider's display name); else at most one entry with empty keys. With
// `with_first_tokens` the entries carry the first-token samples the medians are taken from.
Result<std::vector<RollupGroup>> usage_rollup_sum(Connection& conn, std::optional<std::int64_t> start,
                                                  std::optional<std::int64_t> end, RollupTwinMode mode,
                                                  const RollupFilters& filters, bool by_group,
                                                  bool with_first_tokens = false,
                                                  RollupKeys keys = RollupKeys::app_provider_model);

// The same for several ranges [first, second] at once (each answered as above), in fewer
// statements.
Result<std::vector<std::vector<RollupGroup>>>
usage_rollup_sum_ranges(Connection& conn, const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges,
                        RollupTwinMode mode, const RollupFilters& filters, bool by_group,
                        bool with_first_tokens = false, RollupKeys keys = RollupKeys::app_provider_model);

// The first second whose local date is `date` ("%Y-%m-%d" day of local_date_of).
std::optional<std::int64_t> usage_rollup_local_day_start(int year, int month, int day);

} // namespace quvix::database
