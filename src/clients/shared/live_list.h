#pragma once
// The stored providers of an additive client brought in line with the providers its own file
// holds, as the provider list shows them.

#include <functional>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/dao/providers.h"
#include "database/database.h"

namespace quvix::clients::shared {

// Entries only in the file join the list, every provider's settings and name follow its live
// entry, and the membership flag records whether the file holds it; `normalize` runs on every
// provider before its row is written.
Result<database::dao::ProviderList> refresh_providers_from_live(database::DatabaseHandle& db,
                                                                const std::string& app_key, const Json& live,
                                                                const std::function<void(Provider&)>& normalize = {});

} // namespace quvix::clients::shared
