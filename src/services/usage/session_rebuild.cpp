#include "services/usage/session_rebuild.h"

#include <mutex>

#include "clients/registry.h"
#include "services/usage/session_sync.h"

namespace quvix::services::usage {

Result<database::SessionSyncResult> rebuild_session_usage(database::DatabaseHandle& db, AppType app) {
    std::lock_guard lock(session_usage_sync_lock());
    auto result = clients::client_module(app).rebuild_session_usage(db);
    notify_usage_log_recorded();
    return result;
}

} // namespace quvix::services::usage
