/*
 * Keeps the database small and backed up. run_periodic_db_maintenance makes a backup when one is
 * due, deletes old stream checks, folds old request logs into daily sums and then vacuums. The
 * backup comes before the deletions. Work that belongs to the usage code is reached through hooks,
 * which are stored under their own mutex and may be unset, so each is tested before its call.
 */
#include "database/maintenance.h"

#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "database/backup.h"
#include "database/local_time.h"
#include "database/log.h"
#include "database/usage_sql.h"
#include "platform/file_stamp.h"
#include "platform/fs.h"

namespace quvix::database {

namespace fs = std::filesystem;

namespace {

std::mutex g_hooks_mutex;
UsageHooks g_hooks;

// Returns a copy, so a hook runs without this mutex held and may itself call set_usage_hooks.
UsageHooks hooks() {
    std::lock_guard lock(g_hooks_mutex);
    return g_hooks;
}

constexpr std::string_view kStreamCheckTarget = "quvix_lib::database::dao::stream_check";
constexpr std::string_view kRollupTarget = "quvix_lib::database::dao::usage_rollup";

// Whether the newest backup copy is older than the interval (or there is none).
bool periodic_backup_due(const fs::path& dir, std::uint32_t hours, bool& log_line) {
    std::error_code ec;
    auto st = platform::entry_status(dir, ec);
    if (ec || st.type() == fs::file_type::not_found) {
        // No copy can be read here, so one is due, but the caller's line about an outdated backup
        // would not fit.
        log_line = false;
        return true;
    }
    log_line = true;
    fs::directory_iterator it(dir, ec);
    if (ec) return true;
    std::optional<fs::file_time_type> newest;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A listing error ends the scan, and the newest stamp found so far decides.
        if (ec) break;
        if (it->path().extension() != ".db") continue;
        // The entry's own time, as the list of copies reads it: a link is not followed.
        auto stamp = platform::file_stamp(it->path(), false);
        if (!stamp) continue;
        if (!newest || stamp->modified > *newest) newest = stamp->modified;
    }
    if (!newest) return true;
    auto now = fs::file_time_type::clock::now();
    // A stamp ahead of the clock counts as age zero, so the copy is taken as fresh.
    auto elapsed = now > *newest ? now - *newest : fs::file_time_type::duration::zero();
    // Strictly older: with 24 hours, a copy exactly 24 hours old is not yet due.
    return elapsed > std::chrono::hours(hours);
}

} // namespace

void set_usage_hooks(UsageHooks h) {
    std::lock_guard lock(g_hooks_mutex);
    g_hooks = std::move(h);
}

Result<void> backfill_request_log_costs(DatabaseHandle& db) {
    auto usage = hooks();
    // Without a hook there is nothing to do, and the database is not locked.
    if (!usage.backfill_request_log_costs_in_conn) return {};
    auto lock = TRY(db.lock_indexed());
    return usage.backfill_request_log_costs_in_conn(lock.conn());
}

// Returns the start of the local day after the one that lies `days` back, so whole local days fall
// before the cutoff. On 20 June at 15:00 with 10 days, t is 10 June 15:00 and the cutoff 11 June
// 00:00.
Result<std::int64_t> rollup_cutoff_timestamp(std::chrono::system_clock::time_point now, std::int64_t days) {
    const std::int64_t now_secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (days > 0 && now_secs < std::numeric_limits<std::int64_t>::min() + days * 86400)
        return AppError::database("rollup cutoff overflow");
    const std::int64_t t = now_secs - days * 86400;
    auto date = local_date_of(t);
    if (!date) return AppError::database("rollup cutoff overflow");
    // The next calendar day, through the C library's own normalisation of day 32 etc.
    std::tm next{};
    next.tm_year = date->year - 1900;
    next.tm_mon = date->month - 1;
    next.tm_mday = date->day + 1;
    next.tm_hour = 12; // midday: never inside a daylight-saving change
    next.tm_isdst = -1;
    if (std::mktime(&next) == static_cast<std::time_t>(-1))
        return AppError::database("rollup cutoff next-day overflow");
    // Read back from the struct, which mktime has rewritten: 31 December plus one is now 1 January
    // of the next year.
    const int y = next.tm_year + 1900, m = next.tm_mon + 1, d = next.tm_mday;
    if (auto midnight = local_wall_time_to_unix(y, m, d, 0, 0)) return *midnight;
    // Where the clock jumps from 00:00 to 01:00, midnight does not exist and the date begins at
    // 01:00.
    if (auto one = local_wall_time_to_unix(y, m, d, 1, 0)) return *one;
    return AppError::database("rollup cutoff fell into DST gap");
}

Result<std::int64_t> cleanup_old_stream_check_logs(DatabaseHandle& db, std::int64_t days) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto lock = TRY(db.lock());
    // Counts back in plain seconds without aligning to a day; a row exactly at the limit stays.
    auto deleted = lock->execute("DELETE FROM stream_check_logs WHERE tested_at < ?1", now - days * 86400);
    if (!deleted) return db_error(deleted.error());
    if (*deleted > 0)
        log::info(kStreamCheckTarget, "Cleaned up {} stream_check_logs older than {} days", *deleted, days);
    return *deleted;
}

Result<std::int64_t> rollup_and_prune(DatabaseHandle& db, std::int64_t days) {
    // Computed once, so that the count, the sums and the deletion all use the same limit.
    const std::int64_t cutoff = TRY(rollup_cutoff_timestamp(std::chrono::system_clock::now(), days));
    const UsageHooks usage = hooks();
    std::int64_t deleted = 0;
    {
        auto lock = TRY(db.lock_indexed());
        Connection& conn = lock.conn();
        {
            // In a block of its own, so the statement is gone before the writes begin. With no row
            // before the cutoff the function ends here, without a write or a notification.
            auto stmt = conn.prepare("SELECT COUNT(*) FROM proxy_request_logs WHERE created_at < ?1");
            if (!stmt) return db_error(stmt.error());
            if (auto r = stmt->bind(1, cutoff); !r) return db_error(r.error());
            auto row = stmt->step();
            if (!row) return db_error(row.error());
            if (!*row || stmt->integer_or_zero(0) == 0) return std::int64_t{0};
        }
        // Last chance to fill in costs: the sums below read total_cost_usd, and the rows are
        // deleted afterwards. It runs ahead of the savepoint, so its writes are not part of the
        // prune.
        if (usage.backfill_request_log_costs_in_conn) {
            if (auto r = usage.backfill_request_log_costs_in_conn(conn); !r)
                log::warn(kRollupTarget, "Pre-prune cost backfill failed, pruning anyway: {}", r.error().display());
        }
        // Ties the sums to the deletion. If the sums were kept and the deletion failed, the next
        // run would add the same rows again.
        Savepoint prune(conn, "rollup_prune");
        if (auto r = prune.begin(); !r) return db_error(r.error());
        // REPLACE overwrites the whole daily row, so its old values are joined in and added, as 0
        // when there is no such row. Latency is weighted by requests: 10 at 200 ms and 30 at 100
        // ms give (2000 + 3000) / 40 = 125. Old and new input tokens both pass through
        // effective_input_tokens_sql before they are added. NULL models become '' because the join
        // compares with =, which NULL never satisfies.
        const std::string sql = fmt::format(
            "INSERT OR REPLACE INTO usage_daily_rollups (date, app_type, provider_id, model, request_model, "
            "pricing_model, request_count, success_count, input_tokens, output_tokens, cache_read_tokens, "
            "cache_creation_tokens, input_token_semantics, total_cost_usd, avg_latency_ms) "
            "SELECT n.d, n.app_type, n.provider_id, n.model, n.request_model, n.pricing_model, "
            "COALESCE(old.request_count, 0) + n.new_req, "
            "COALESCE(old.success_count, 0) + n.new_succ, "
            "COALESCE({old_in}, 0) + n.new_in, "
            "COALESCE(old.output_tokens, 0) + n.new_out, "
            "COALESCE(old.cache_read_tokens, 0) + n.new_cr, "
            "COALESCE(old.cache_creation_tokens, 0) + n.new_cc, "
            "2, "
            "CAST(COALESCE(CAST(old.total_cost_usd AS REAL), 0) + n.new_cost AS TEXT), "
            "CASE WHEN COALESCE(old.request_count, 0) + n.new_req > 0 THEN "
            "(COALESCE(old.avg_latency_ms, 0) * COALESCE(old.request_count, 0) + n.new_lat * n.new_req) * 1.0 "
            "/ (COALESCE(old.request_count, 0) + n.new_req) ELSE 0 END "
            "FROM (SELECT date(l.created_at, 'unixepoch', 'localtime') AS d, l.app_type AS app_type, "
            "l.provider_id AS provider_id, l.model AS model, COALESCE(l.request_model, '') AS request_model, "
            "COALESCE(l.pricing_model, '') AS pricing_model, COUNT(*) AS new_req, "
            "COALESCE(SUM(CASE WHEN l.status_code >= 200 AND l.status_code <= 299 THEN 1 ELSE 0 END), 0) AS new_succ, "
            "COALESCE(SUM({new_in}), 0) AS new_in, COALESCE(SUM(l.output_tokens), 0) AS new_out, "
            "COALESCE(SUM(l.cache_read_tokens), 0) AS new_cr, COALESCE(SUM(l.cache_creation_tokens), 0) AS new_cc, "
            "COALESCE(SUM(CAST(l.total_cost_usd AS REAL)), 0) AS new_cost, COALESCE(AVG(l.latency_ms), 0) AS new_lat "
            "FROM proxy_request_logs l WHERE l.created_at < ?1 AND {dedup} "
            "GROUP BY d, l.app_type, l.provider_id, l.model, COALESCE(l.request_model, ''), "
            "COALESCE(l.pricing_model, '')) n "
            "LEFT JOIN usage_daily_rollups old ON old.date = n.d AND old.app_type = n.app_type "
            "AND old.provider_id = n.provider_id AND old.model = n.model AND old.request_model = n.request_model "
            "AND old.pricing_model = n.pricing_model",
            fmt::arg("old_in", effective_input_tokens_sql("old")), fmt::arg("new_in", effective_input_tokens_sql("l")),
            fmt::arg("dedup", build_dedup_key_sql("l")));
        // Days are grouped in local time, matching the local midnight of the cutoff, so a day is
        // not split between sums and remaining logs.
        if (auto r = conn.execute(sql, cutoff); !r) return db_error("Rollup aggregation failed: ", r.error());
        // Covers all rows before the cutoff, including those that the dedup condition kept out of
        // the sums.
        auto pruned = conn.execute("DELETE FROM proxy_request_logs WHERE created_at < ?1", cutoff);
        if (!pruned) return db_error("Pruning old logs failed: ", pruned.error());
        deleted = *pruned;
        if (auto r = prune.release(); !r) return db_error(r.error());
    }
    if (deleted > 0) {
        log::info(kRollupTarget, "Rolled up and pruned {} proxy_request_logs (retain={}d)", deleted, days);
        // Called after the block has released the database lock, so the hook may use the database.
        if (usage.notify_usage_log_recorded) usage.notify_usage_log_recorded();
    }
    return deleted;
}

Result<void> run_periodic_db_maintenance(DatabaseHandle& db) {
    Result<void> backup_outcome;
    const std::uint32_t hours = get_backup_interval_hours();
    // An interval of 0 switches periodic backups off; the rest of the maintenance still runs.
    if (hours != 0) {
        // A lambda, so that TRY leaves just the backup: its error is kept for the end, and the
        // cleanups run regardless.
        backup_outcome = [&]() -> Result<void> {
            // Held from the age check to the finished copy, so no other holder of this lock can
            // add a backup in between.
            auto file_lock = TRY(lock_backup_file_operations());
            bool log_line = false;
            if (!periodic_backup_due(backups_dir(db.path().parent_path()), hours, log_line)) return {};
            if (log_line)
                log::info(log::kBackup, "Periodic backup: latest backup is older than {} hours, creating new backup",
                          hours);
            (void)TRY(backup_database_now(db));
            return {};
        }();
    }
    // Failures of this step and the next are logged and do not change the result.
    if (auto r = cleanup_old_stream_check_logs(db, kStreamCheckRetentionDays); !r)
        log::warn(log::kBackup, "Periodic stream_check_logs cleanup failed: {}", r.error().display());
    if (auto r = rollup_and_prune(db, kRequestLogRetentionDays); !r)
        log::warn(log::kBackup, "Periodic rollup_and_prune failed: {}", r.error().display());
    {
        auto lock = TRY(db.lock_indexed());
        auto vacuum = [&]() -> Result<void> {
            auto stmt = lock->prepare("PRAGMA incremental_vacuum;");
            if (!stmt) return db_error("执行 incremental_vacuum 失败: ", stmt.error());
            if (auto r = stmt->run(); !r) return db_error("执行 incremental_vacuum 失败: ", r.error());
            return {};
        };
        if (auto r = vacuum(); !r)
            log::warn(log::kBackup, "Periodic incremental vacuum failed: {}", r.error().display());
    }
    return backup_outcome;
}

} // namespace quvix::database
