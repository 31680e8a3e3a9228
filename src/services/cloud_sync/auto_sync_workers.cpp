#include "services/cloud_sync/auto_sync_workers.h"

namespace quvix::services::cloud_sync {

Result<void> start_webdav_auto_sync_worker(const database::SharedDatabase&, Application&) {
    return AppError::message("WebDAV sync is not built yet");
}

Result<void> start_s3_auto_sync_worker(const database::SharedDatabase&, Application&) {
    return AppError::message("S3 sync is not built yet");
}

} // namespace quvix::services::cloud_sync
