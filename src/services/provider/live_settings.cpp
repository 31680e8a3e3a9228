/*
 * Forwards a live settings read to the app's own client from the registry.
 */
#include "services/provider/live_settings.h"

#include "clients/registry.h"

namespace quvix::services::provider {

Result<Json> read_live_settings(AppType app) { return clients::provider_live_of(app).read_live_settings(); }

} // namespace quvix::services::provider
