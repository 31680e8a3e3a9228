/*
 * Answers which provider is current, as a row or as an id, and hands out a client's configuration
 * lock once its live state is settled. Both lookups fail early when the state has no usable
 * database.
 */
#include "clients/shared/current_provider.h"

#include "clients/shared/live_commit_services.h"
#include "database/current_provider.h"
#include "live/live_engine.h"
#include "settings/accessors.h"

namespace quvix::clients::shared {

Result<std::optional<Provider>> load_current_provider_record(const app::AppState& state, AppType app) {
    auto db = TRY(app::require_database(state));
    return database::load_current_provider(*db, app);
}

Result<std::optional<std::string>> get_current_provider_for_app(const app::AppState& state, AppType app) {
    auto db = TRY(app::require_database(state));
    return settings::get_current_provider_for_app(database::current_provider_queries(*db), app);
}

Result<live::mode::ClientConfigGuard> settle_client_config_for_app(const app::AppState& state, AppType app) {
    // A state without its own lock set falls back to the shared one.
    auto locks = state.client_locks ? state.client_locks : live::mode::shared_client_config_locks();
    // The database handle is passed on as it stands, without being required first.
    return live::mode::check_mode_settled(*locks, app, live_commit_services(state.db), live::quvix_data_dir());
}

} // namespace quvix::clients::shared
