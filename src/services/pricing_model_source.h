#pragma once
// The per-app pricing mode: whether a request's cost is reckoned from the model the request
// named or the one the response named.

#include <string>
#include <string_view>

#include "core/result.h"
#include "database/database.h"

namespace quvix::services::pricing {

// "request" or "response" after trimming (lower case only); else the localized
// "error.invalidPricingMode" naming the text as received.
Result<std::string> parse_pricing_mode(std::string_view value);
// The app text is used as given: it is part of the settings key, never parsed.
Result<void> set_pricing_model_source(database::DatabaseHandle& db, std::string_view app_type, std::string_view value);
// The settings key when present (returned unchecked), else the older `proxy_config` column,
// else "response".
Result<std::string> get_pricing_model_source(database::DatabaseHandle& db, std::string_view app_type);

} // namespace quvix::services::pricing
