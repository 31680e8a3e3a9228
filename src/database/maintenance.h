#pragma once
// The daily maintenance of quvix.db: a periodic backup copy when the newest one is older
// than the configured interval, removal of old stream-check rows, the roll-up of old
// request-log rows into daily totals, and an incremental vacuum.

#include <chrono>
#include <cstdint>
#include <functional>

#include "database/database.h"

namespace quvix::database {

inline constexpr std::int64_t kStreamCheckRetentionDays = 7;
inline constexpr std::int64_t kRequestLogRetentionDays = 30;

Result<void> run_periodic_db_maintenance(DatabaseHandle& db);
Result<std::int64_t> cleanup_old_stream_check_logs(DatabaseHandle& db, std::int64_t days);
Result<std::int64_t> rollup_and_prune(DatabaseHandle& db, std::int64_t days);
// Local midnight at the start of the day after (now - days), as Unix seconds.
Result<std::int64_t> rollup_cutoff_timestamp(std::chrono::system_clock::time_point now, std::int64_t days);

// Hooks into the usage area, registered by it: the cost back-fill of the request log
// (runs on the locked connection) and the `usage-log-recorded` announcement.
struct UsageHooks {
    std::function<Result<void>(Connection&)> backfill_request_log_costs_in_conn;
    std::function<void()> notify_usage_log_recorded;
};
void set_usage_hooks(UsageHooks hooks);

// The registered cost back-fill on the locked connection; nothing while none is registered.
Result<void> backfill_request_log_costs(DatabaseHandle& db);

} // namespace quvix::database
