/*
 * Builds the two callbacks that finish a live write: one makes a provider current, the other
 * commits the database rows that travel with the write. Both hold a copy of the same database
 * handle and answer with the database-not-open error when they need it and it is empty.
 */
#include "clients/shared/live_commit_services.h"

#include "app/app_state.h"
#include "clients/shared/mcp_row_change.h"
#include "clients/shared/quvix_endpoint_rows.h"
#include "database/dao/providers.h"
#include "records/app_type.h"
#include "settings/accessors.h"

namespace quvix::clients::shared {

live::LiveCommitServices live_commit_services(database::SharedDatabase db) {
    live::LiveCommitServices services;
    services.set_current_provider = [db](const std::string& app_key, const std::string& provider_id) -> Result<void> {
        // An unknown app key ends the call here, before the settings or the database are touched.
        auto app = TRY(parse_app_type(app_key));
        TRY_VOID(settings::set_current_provider_id(app, provider_id));
        if (!db) return app::database_not_open();
        return database::dao::mark_provider_current(*db, app_type_as_str(app), provider_id);
    };
    // A chained MCP write and an endpoint switch carry their database step in the record.
    services.commit_extras = [db](const std::string& key, const Json& extras) -> Result<void> {
        if (key == kQuvixEndpointTarget && is_quvix_endpoint_extras(extras)) {
            if (!db) return app::database_not_open();
            return commit_quvix_endpoint_extras(*db, extras);
        }
        // A write with nothing to store succeeds before the handle is tested, so it needs no open
        // database.
        if (key != kMcpChainTarget || !extras.contains("mcpChange")) return ok();
        if (!db) return app::database_not_open();
        TRY_VOID(apply_mcp_row_change(*db, extras));
        return ok();
    };
    return services;
}

} // namespace quvix::clients::shared
