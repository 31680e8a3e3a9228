/*
 * Connects the settings' choice of current provider to the database: the settings code decides
 * which id applies, and these functions supply its look-ups and load the chosen record.
 */
#include "database/current_provider.h"

#include "database/dao/providers.h"

namespace quvix::database {

settings::CurrentProviderQueries current_provider_queries(database::DatabaseHandle& db) {
    settings::CurrentProviderQueries queries;
    // Captures the handle by reference. A failed query is passed on as an error, distinct from a
    // provider that does not exist.
    queries.provider_exists = [&db](std::string_view id, std::string_view app_key) -> Result<bool> {
        auto provider = TRY(database::dao::query_provider_by_id(db, id, app_key));
        return provider.has_value();
    };
    queries.current_provider_id = [&db](std::string_view app_key) {
        return database::dao::query_current_provider_id(db, app_key);
    };
    return queries;
}

Result<std::optional<database::dao::Provider>> load_current_provider(database::DatabaseHandle& db, AppType app) {
    auto id = TRY(settings::get_current_provider_for_app(current_provider_queries(db), app));
    // No current id is a successful empty result, not an error.
    if (!id) return std::optional<database::dao::Provider>();
    return database::dao::query_provider_by_id(db, *id, app_type_as_str(app));
}

} // namespace quvix::database
