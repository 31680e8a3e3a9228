#pragma once
// A checked snapshot becomes the local state: the Skills folder from `skills.zip`, then the
// database from `db.sql` through the guarded staging import, with the Skills folder put
// back when the import fails.

#include <string_view>

#include "core/result.h"
#include "database/database.h"

namespace quvix::services::cloud_sync {

// The caller has checked the manifest and both artifacts. Automatic sync stays quiet while
// this runs.
Result<void> apply_downloaded_snapshot(database::DatabaseHandle& db, std::string_view db_sql,
                                       std::string_view skills_zip);

} // namespace quvix::services::cloud_sync
