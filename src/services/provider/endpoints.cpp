/*
 * Lists, adds, removes and stamps the custom endpoints of a provider. Listing and stamping load
 * the provider and read the endpoint map in its metadata, while adding and removing go to the
 * endpoint rows directly. The three that take a URL normalise it the same way, so spellings that
 * normalise alike address the same endpoint.
 */
#include "services/provider/endpoints.h"

#include <algorithm>
#include <chrono>

#include "clients/shared/provider_shape.h"
#include "database/dao/providers.h"

namespace quvix::services::provider {

namespace {

std::int64_t endpoint_now_millis() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A system clock set before 1970 counts negative; such a time becomes 0.
    return ms < 0 ? 0 : ms;
}

Result<std::optional<Provider>> endpoint_provider_of(database::DatabaseHandle& db, AppType app,
                                                     std::string_view provider_id) {
    // Loads all providers of the app and moves the match out of that local list; no match is an
    // empty optional, not an error.
    auto list = TRY(database::dao::query_providers_of_app(db, app_type_as_str(app)));
    for (auto& [id, provider] : list)
        if (id == provider_id) return std::optional<Provider>(std::move(provider));
    return std::optional<Provider>();
}

} // namespace

Result<std::vector<CustomEndpoint>> list_custom_endpoints(database::DatabaseHandle& db, AppType app,
                                                          std::string_view provider_id) {
    auto provider = TRY(endpoint_provider_of(db, app, provider_id));
    std::vector<CustomEndpoint> out;
    if (!provider || !provider->meta) return out;
    for (const auto& [url, endpoint] : provider->meta->custom_endpoints) out.push_back(endpoint);
    // Being stable, the sort keeps equal times in map order: added at 100, 300, 100 gives the 300
    // first, then both 100s as they stood.
    std::stable_sort(out.begin(), out.end(),
                     [](const CustomEndpoint& a, const CustomEndpoint& b) { return a.addedAt > b.addedAt; });
    return out;
}

Result<void> insert_custom_endpoint(database::DatabaseHandle& db, AppType app, std::string_view provider_id,
                                    std::string_view url) {
    // Checked before anything is written, so a refused URL leaves no row behind.
    TRY_VOID(clients::shared::check_custom_endpoint_url(url));
    return database::dao::insert_provider_endpoint(db, app_type_as_str(app), provider_id,
                                                   clients::shared::normalize_endpoint_url(url));
}

Result<void> delete_custom_endpoint(database::DatabaseHandle& db, AppType app, std::string_view provider_id,
                                    std::string_view url) {
    return database::dao::delete_provider_endpoint(db, app_type_as_str(app), provider_id,
                                                   clients::shared::normalize_endpoint_url(url));
}

Result<void> mark_custom_endpoint_used(database::DatabaseHandle& db, AppType app, std::string_view provider_id,
                                       std::string_view url) {
    const std::string normalized = clients::shared::normalize_endpoint_url(url);
    auto provider = TRY(endpoint_provider_of(db, app, provider_id));
    if (!provider || !provider->meta) return {};
    // insert_custom_endpoint stores the normalised form, so looking up the URL as typed could miss
    // its entry.
    auto entry = provider->meta->custom_endpoints.find(normalized);
    if (entry == provider->meta->custom_endpoints.end()) return {};
    entry->second.lastUsed = endpoint_now_millis();
    return database::dao::upsert_provider_row(db, app_type_as_str(app), *provider, database::dao::ReplaceEndpoints::No);
}

} // namespace quvix::services::provider
