#pragma once
// What the files of the SQL dump share: the export and the staging copy's row copies agree on
// which providers are managed groups; the import runs the dump's statements (sql_dump_statements)
// under the budget's limits (sql_dump_budget) and names its staging copies as the clean-up does.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "database/sqlite.h"

namespace quvix::database::sql_dump_detail {

inline constexpr const char* kManagedGroupPredicate =
    "CASE WHEN json_valid(meta) = 1 THEN COALESCE(json_extract(meta, '$.providerType'), "
    "json_extract(meta, '$.provider_type'), '') ELSE '' END = 'quvix_group'";

// ---- statements (sql_dump_statements.cpp) ----------------------------------------------------

std::string_view strip_bom(std::string_view text);
// Skips leading Unicode white space (ASCII, NEL, NBSP and the U+2000 block, U+3000 ...).
std::string_view skip_unicode_space(std::string_view text);
// Runs the dump's statements one by one under the import authorizer (see there). `sql` holds
// no NUL byte.
SqlResult<void> execute_dump(Connection& conn, const std::string& sql);

// ---- budget (sql_dump_budget.cpp) ------------------------------------------------------------

inline constexpr std::string_view kStagingPrefix = ".sql-import-";
inline constexpr std::string_view kStagingSuffix = ".staging";
// An export's snapshot of the database and the dump it writes before a browser takes it.
inline constexpr std::string_view kExportPrefix = ".sql-export-";
inline constexpr std::string_view kExportSnapshotSuffix = ".snapshot";
inline constexpr std::string_view kExportDumpSuffix = ".dump";
// SQLite's own ceiling of pages, which a staging copy gets back once the dump has passed.
inline constexpr std::int64_t kNoPageLimit = 4294967294;

// Whether stop_sql_imports() was called (and not undone).
bool sql_imports_stopped();
AppError too_large(std::uint64_t limit_bytes);
// Whether a failure of the staging run was SQLite finding no page left: the copy's bound
// when the disk still had room for all of it.
bool hit_size_limit(const AppError& error, int sqlite_code, const std::filesystem::path& dir,
                    std::uint64_t limit_bytes);

// The limits of one staging run, checked by SQLite's progress handler every few thousand
// steps of its virtual machine.
struct RunLimits {
    std::chrono::steady_clock::time_point deadline;
    enum class Stop : std::uint8_t { None, Deadline, Shutdown } stopped = Stop::None;
};
int check_run_limits(void* context);

} // namespace quvix::database::sql_dump_detail
