#pragma once
// The automatic WebDAV and S3 upload workers, fed by the database's change notices and paced
// by the rule of auto_sync.h, each with its own notifier and suppression count.

#include "app/application.h"
#include "core/result.h"
#include "database/database.h"

namespace quvix::services::cloud_sync {

inline constexpr std::string_view kWebDavSyncStatusEvent = "webdav-sync-status-updated";
inline constexpr std::string_view kS3SyncStatusEvent = "s3-sync-status-updated";

// Each starts at most once per process.
Result<void> start_webdav_auto_sync_worker(const database::SharedDatabase& db, app::Application& app);
Result<void> start_s3_auto_sync_worker(const database::SharedDatabase& db, app::Application& app);

// Lets go of the notices and ends the workers (an upload under way is finished first); called
// at exit before the application's event hub goes. Idempotent.
void stop_auto_sync_workers();

// One automatic cycle after a batch closed: nothing unless WebDAV sync and its automatic
// mode are on; else the upload under the sync lock, its failure recorded with the source
// "auto", and the outcome sent as `webdav-sync-status-updated`.
void run_webdav_auto_upload(database::DatabaseHandle& db, app::Application& app);
void run_s3_auto_upload(database::DatabaseHandle& db, app::Application& app);

} // namespace quvix::services::cloud_sync
