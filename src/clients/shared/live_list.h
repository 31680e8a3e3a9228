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

// The name an entry found only in the client's file takes in the list, from its key (the
// provider id) and its value.
using LiveEntryName = std::function<std::string(const std::string& key, const Json& entry)>;

// The entries of `live` (an object keyed by provider id) that `stored` lacks join it at its
// end, in the file's order, each with its entry as its settings.
void add_providers_only_in_live(database::dao::ProviderList& stored, const Json& live, const LiveEntryName& name_of);

// Entries only in the file join the list, every provider's settings and name follow its live
// entry, and the membership flag records whether the file holds it; `normalize` runs on every
// provider before its row is written.
Result<database::dao::ProviderList> refresh_providers_from_live(database::DatabaseHandle& db,
                                                                const std::string& app_key, const Json& live,
                                                                const std::function<void(Provider&)>& normalize = {});

} // namespace quvix::clients::shared
