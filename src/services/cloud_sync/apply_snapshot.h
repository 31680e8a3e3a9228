#pragma once
// A checked snapshot becomes the local state: the Skills folder from `skills.zip`, then the
// database from `db.sql` through the guarded staging import, with the Skills folder put
// back when the import fails.

#include <string_view>

#include "core/result.h"
#include "database/database.h"
#include "database/sync_notify.h"

namespace quvix::services::cloud_sync {

// The caller has checked the manifest and both artifacts. The automatic sync of the backend
// it came from (`source`) stays quiet while this runs; the other one hears of the change.
Result<void> apply_downloaded_snapshot(database::DatabaseHandle& db, std::string_view db_sql,
                                       std::string_view skills_zip, database::AutoSyncBackend source);

} // namespace quvix::services::cloud_sync
