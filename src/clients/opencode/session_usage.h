#pragma once
// OpenCode's finished assistant messages, read from its own SQLite database (read-only) into
// the request log: one row per message, with a cursor for the whole database and one per
// session so that an unchanged database or session is not read again.

#include <filesystem>

#include "core/result.h"
#include "database/database.h"
#include "database/session_ledger.h"

namespace quvix::clients::opencode {

// Reads the sessions of the database at `db_path` that changed since the last run.
Result<database::SessionSyncResult> import_opencode_session_usage(database::DatabaseHandle& db,
                                                                  const std::filesystem::path& db_path);
// The same for the database OpenCode uses now.
Result<database::SessionSyncResult> import_opencode_session_usage(database::DatabaseHandle& db);

} // namespace quvix::clients::opencode
