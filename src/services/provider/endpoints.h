#pragma once
// A provider's custom endpoints: further URLs of the same service the user added by hand,
// kept as `provider_endpoints` rows and shown in the provider's metadata.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "database/database.h"
#include "records/app_type.h"
#include "records/provider.h"

namespace quvix::services::provider {

// Newest first; empty for an unknown provider or one without metadata.
Result<std::vector<CustomEndpoint>> list_custom_endpoints(database::DatabaseHandle& db, AppType app,
                                                          std::string_view provider_id);
// Fails with `provider.endpoint.url_required` when the URL normalises to nothing, and when it
// is no one-line http or https URL of bounded length. Adding a URL twice adds a second row;
// reading shows it once, with the later time.
Result<void> insert_custom_endpoint(database::DatabaseHandle& db, AppType app, std::string_view provider_id,
                                    std::string_view url);
// Removes every row of the URL; an unknown URL is no failure.
Result<void> delete_custom_endpoint(database::DatabaseHandle& db, AppType app, std::string_view provider_id,
                                    std::string_view url);
// Sets the endpoint's last use to now and saves the provider, its endpoint rows untouched;
// an unknown provider or URL writes nothing.
Result<void> mark_custom_endpoint_used(database::DatabaseHandle& db, AppType app, std::string_view provider_id,
                                       std::string_view url);

} // namespace quvix::services::provider
