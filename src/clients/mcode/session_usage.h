#pragma once
// mcode's own usage table (in its runtime-state SQLite database, opened read-only) copied into
// the request log: one row per usage row after the last one imported, then each row's latency
// and time to first output filled in from mcode's message rows once they are there.

#include <filesystem>

#include "core/result.h"
#include "database/database.h"
#include "database/session_ledger.h"

namespace quvix::clients::mcode {

// mcode's runtime-state database: `v2/sqlite/runtime-state.sqlite` in its data directory.
std::filesystem::path get_mcode_runtime_db_path();

Result<database::SessionSyncResult> import_mcode_session_usage(database::DatabaseHandle& db,
                                                               const std::filesystem::path& runtime_db);
Result<database::SessionSyncResult> import_mcode_session_usage(database::DatabaseHandle& db);

} // namespace quvix::clients::mcode
