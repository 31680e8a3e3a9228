#pragma once
// The provider current for a client on this device, looked up in the database: the settings'
// device-local choice while its provider still exists, else the database's current one.

#include <optional>

#include "core/result.h"
#include "database/dao/provider_records.h"
#include "database/database.h"
#include "records/app_type.h"
#include "settings/accessors.h"

namespace quvix::database {

// The queries the settings' current-provider lookup asks, answered by `db` (which must outlive them).
settings::CurrentProviderQueries current_provider_queries(database::DatabaseHandle& db);

// The current provider's record of `app`, or none when the client has no current provider.
Result<std::optional<database::dao::Provider>> load_current_provider(database::DatabaseHandle& db, AppType app);

} // namespace quvix::database
