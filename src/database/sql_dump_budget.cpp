// What an import may take: its time and size budgets, the stop at exit, and the staging
// copies' names, by which a leftover of a crash is found and removed.
#include "database/sql_dump.h"
#include "database/sql_dump_parts.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "config/atomic_write.h"
#include "core/text/unicode.h"
#include "database/backup.h"
#include "database/import_checks.h"
#include "database/local_time.h"
#include "database/log.h"
#include "database/schema.h"
#include "database/sync_notify.h"
#include "database/usage_rollup.h"
#include "network/hmac.h"
#include "platform/file_read.h"
#include "platform/fs.h"

namespace quvix::database {

namespace fs = std::filesystem;
using namespace sql_dump_detail;

namespace {

// Polled by running imports through check_run_limits, so the flag is atomic and costs no lock. The
// two budgets are structs of two fields each and share the mutex, so a limit is never computed
// from one old and one new field.
std::atomic<bool> g_imports_stopped{false};
std::mutex g_budget_mutex;
SqlImportTimeBudget g_budget;
SqlImportSizeBudget g_size_budget;

} // namespace

bool sql_dump_detail::sql_imports_stopped() { return g_imports_stopped.load(); }

AppError sql_dump_detail::too_large(std::uint64_t limit_bytes) {
    // Rounds up, so a limit of 64 MiB plus one byte is reported as 65 MiB, never as less than the
    // real limit.
    const auto mebibytes = (limit_bytes + (1u << 20) - 1) >> 20;
    return AppError::localized(
        "backup.sql.too_large",
        fmt::format("SQL 导入的数据超过了与文件大小相称的上限（{} MiB），已停止，未替换任何数据。", mebibytes),
        fmt::format("The SQL import was stopped: its data grew past {} MiB, the most a file of this size can hold; "
                    "nothing was replaced.",
                    mebibytes));
}

// SQLite reports SQLITE_FULL both when a database reaches its page limit and when the disk is
// full. Free space in `dir` tells them apart: with at least `limit_bytes` still available, the
// disk is not taken as the cause. If the space can't be read, the answer is false.
bool sql_dump_detail::hit_size_limit(const AppError& error, int sqlite_code, const fs::path& dir,
                                     std::uint64_t limit_bytes) {
    // The mask reduces an extended result code to its primary one; the message text is searched as
    // well, for an error whose code is something else.
    const bool full =
        (sqlite_code & 0xff) == SQLITE_FULL || error.display().find(sqlite3_errstr(SQLITE_FULL)) != std::string::npos;
    if (!full) return false;
    std::error_code ec;
    const auto space = fs::space(dir, ec);
    return !ec && space.available >= limit_bytes;
}

// A nonzero result asks for the run to stop, and `stopped` keeps the reason for the caller.
// Nothing here sets it back to None, so once a limit is hit every later call with the same
// RunLimits also answers 1. Shutdown is tested before the deadline and wins when both apply.
int sql_dump_detail::check_run_limits(void* context) {
    auto* limits = static_cast<RunLimits*>(context);
    if (g_imports_stopped.load(std::memory_order_relaxed))
        limits->stopped = RunLimits::Stop::Shutdown;
    else if (std::chrono::steady_clock::now() > limits->deadline)
        limits->stopped = RunLimits::Stop::Deadline;
    return limits->stopped == RunLimits::Stop::None ? 0 : 1;
}

std::chrono::milliseconds sql_import_time_limit(std::size_t dump_bytes) {
    std::lock_guard lock(g_budget_mutex);
    // Every started mebibyte counts: with the default budget a 2.5 MiB dump counts as 3 and gets
    // 60000 + 3 * 1000 = 63000 ms, an empty one just the base.
    const auto mebibytes = static_cast<std::int64_t>((dump_bytes + (1u << 20) - 1) >> 20);
    return g_budget.base + g_budget.per_mebibyte * mebibytes;
}

void set_sql_import_time_budget(SqlImportTimeBudget budget) {
    std::lock_guard lock(g_budget_mutex);
    g_budget = budget;
}

std::uint64_t sql_import_size_limit(std::size_t dump_bytes) {
    std::lock_guard lock(g_budget_mutex);
    // With the defaults a 10 MiB dump may grow its staging copy to 64 + 8 * 10 = 144 MiB.
    return g_size_budget.base_bytes + g_size_budget.per_dump_byte * dump_bytes;
}

void set_sql_import_size_budget(SqlImportSizeBudget budget) {
    std::lock_guard lock(g_budget_mutex);
    g_size_budget = budget;
}

void stop_sql_imports() { g_imports_stopped.store(true); }
void resume_sql_imports() { g_imports_stopped.store(false); }

bool is_sql_import_staging_name(std::string_view name) {
    // Dropped first, so the rollback journal of a staging copy is recognised by the same rules as
    // the copy itself.
    if (name.ends_with("-journal")) name.remove_suffix(std::string_view("-journal").size());
    // Strips both ends or leaves `name` untouched, which lets the next pair be tried after a
    // failed one. The size test keeps a short name from matching with prefix and suffix
    // overlapping.
    const auto cut = [&](std::string_view prefix, std::string_view suffix) {
        if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() < prefix.size() + suffix.size())
            return false;
        name.remove_prefix(prefix.size());
        name.remove_suffix(suffix.size());
        return true;
    };
    // The import's staging copies, and an export's snapshot and dump: each holds every key.
    if (!cut(kStagingPrefix, kStagingSuffix) && !cut(kExportPrefix, kExportSnapshotSuffix) &&
        !cut(kExportPrefix, kExportDumpSuffix))
        return false;
    // What remains must be exactly six ASCII letters or digits; the explicit ranges don't depend
    // on the locale.
    return name.size() == 6 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// The name can't tell a leftover from a copy in use, so this must not run beside an import or
// export.
void remove_leftover_import_staging(const fs::path& data_dir) {
    std::error_code ec;
    // A folder that can't be opened, or an error while advancing, ends the scan quietly.
    for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = core::text::path_to_utf8(it->path().filename());
        std::error_code type_ec;
        // Only our own names, and only plain files: never a link or a folder by such a name.
        if (!is_sql_import_staging_name(name) || !it->is_regular_file(type_ec) ||
            platform::is_link(it->path(), type_ec))
            continue;
        // Kept apart from `ec`, so one file that can't be removed doesn't end the scan; only an
        // actual removal is logged.
        std::error_code rm;
        if (fs::remove(it->path(), rm)) log::info(log::kBackup, "已删除上次未完成的 SQL 导入暂存文件 {}", name);
    }
}

} // namespace quvix::database
