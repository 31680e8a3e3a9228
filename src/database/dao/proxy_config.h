#pragma once
// The per-app proxy settings rows (proxy_config), as far as a service reads them itself.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "database/database.h"

namespace quvix::database::dao {

// The pricing mode an older database kept in the app's row (none: the app has no row).
Result<std::optional<std::string>> read_proxy_config_pricing_model_source(DatabaseHandle& db,
                                                                          std::string_view app_type);

} // namespace quvix::database::dao
