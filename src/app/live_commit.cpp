/*
 * Builds the service table through which a live commit records an app's current provider, first in
 * the settings and then in the database.
 */
#include "app/live_commit.h"

#include "app_type.h"
#include "database/dao/providers.h"
#include "settings/accessors.h"

namespace quvix {

live::LiveCommitServices live_commit_services(database::SharedDatabase db) {
    live::LiveCommitServices services;
    // Holds its own copy of the database handle, so it can run after this function has returned.
    services.set_current_provider = [db](const std::string& app_key, const std::string& provider_id) -> Result<void> {
        // An unknown app key returns here, before anything is written.
        auto app = TRY(parse_app_type(app_key));
        TRY_VOID(settings::set_current_provider_id(app, provider_id));
        if (!db) return AppError::database("数据库未打开");
        return database::dao::mark_provider_current(*db, app_type_as_str(app), provider_id);
    };
    return services;
}

} // namespace quvix
