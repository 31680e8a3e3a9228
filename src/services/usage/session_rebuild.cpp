#include "services/usage/session_rebuild.h"

#include <fmt/format.h>

#include "clients/registry.h"
#include "database/backup.h"
#include "services/usage/session_sync.h"

namespace quvix::services::usage {

Result<database::SessionSyncResult> rebuild_session_usage(database::DatabaseHandle& db, AppType app) {
    const clients::ClientModule& module = clients::client_module(app);
    const clients::UsageImporter* importer = module.usage();
    if (!importer || !importer->rebuilds_usage())
        return AppError::message(fmt::format("{} has no session usage to rebuild", module.log_name()));
    // The copy comes before anything is deleted; a failed copy or reset leaves the rows as they
    // were, so there is nothing to announce.
    TRY_VOID(database::create_db_safety_backup(db));
    TRY_VOID(importer->reset_session_usage(db));
    auto result = importer->import_session_usage(db);
    // The rows are gone even when the re-import failed: the page must read them again.
    notify_usage_log_recorded();
    return result;
}

Result<database::SessionSyncResult> rebuild_session_usage(database::DatabaseHandle& db) {
    for (const clients::ClientModule* module : clients::clients_with(&clients::ClientModule::usage))
        if (module->usage()->rebuilds_usage()) return rebuild_session_usage(db, module->app());
    return AppError::message("No client has session usage to rebuild");
}

} // namespace quvix::services::usage
