#pragma once
// Rebuilding one client's session usage from scratch: its imported rows, roll-ups and cursors
// go, and its session logs are read again from their first line. Serialised with the sync
// runs, since both write the same rows and cursors.

#include "core/result.h"
#include "database/database.h"
#include "database/session_ledger.h"
#include "records/app_type.h"

namespace quvix::services::usage {

// The caller holds the session-usage sync lock for the whole rebuild: a safety copy of the
// database, the reset of the client's imported usage, the re-import. Changed rows are announced
// once the reset has happened, whether the re-import succeeded or not.
Result<database::SessionSyncResult> rebuild_session_usage(database::DatabaseHandle& db, AppType app);
// The same for the one client whose importer keeps state that a rebuild throws away
// (UsageImporter::rebuilds_usage); refused when no client's does.
Result<database::SessionSyncResult> rebuild_session_usage(database::DatabaseHandle& db);

} // namespace quvix::services::usage
