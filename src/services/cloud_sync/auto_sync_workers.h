#pragma once
// The automatic WebDAV and S3 upload workers, fed by the database's change notices. Cloud
// sync is not part of this build: start-up asks for both workers and is told so; with no
// worker attached the notices are dropped, as they are while a sync is suppressed.

#include "app/application.h"
#include "core/result.h"
#include "database/database.h"

namespace quvix::services::cloud_sync {

// Each starts at most once per process.
Result<void> start_webdav_auto_sync_worker(const database::SharedDatabase& db, Application& app);
Result<void> start_s3_auto_sync_worker(const database::SharedDatabase& db, Application& app);

} // namespace quvix::services::cloud_sync
