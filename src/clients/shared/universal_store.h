#pragma once
// The stored universal providers, read back from the database: what the universal provider
// service keeps and what a client's own migration looks up.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "database/database.h"
#include "records/provider_rules/universal_provider.h"

namespace quvix::clients::shared {

using UniversalProviderMap = std::map<std::string, UniversalProvider>;

// The stored map, each entry read as a UniversalProvider; one that does not read fails
// the whole load with the database error "解析统一供应商数据失败: ...".
Result<UniversalProviderMap> load_universal_providers(database::DatabaseHandle& db);
Result<std::optional<UniversalProvider>> find_universal_provider(database::DatabaseHandle& db, std::string_view id);

} // namespace quvix::clients::shared
