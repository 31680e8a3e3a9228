#pragma once
// The one shape check every added, updated or editor-saved provider passes before it reaches
// the database or a client file: the custom icon, the client's own settings check, the
// usage-script interval. Clients whose services add or switch providers by themselves run
// the same check as the provider services.

#include <string>
#include <string_view>

#include "core/result.h"
#include "records/app_type.h"
#include "records/provider.h"
#include "records/usage_script.h"

namespace quvix::services::provider {

// The first failure of: the custom icon, the settings by app, the usage-script interval.
// Never changes the provider.
Result<void> validate_provider_settings_shape(AppType app, const Provider& provider);

// `autoQueryInterval` above 1440 minutes is refused.
Result<void> validate_usage_script_settings(const UsageScript& script);

// Removes `apiKey` / `baseUrl` from the usage script when blank or equal to the provider's
// own key / endpoint. Coding-plan scripts ("token_plan") keep theirs. Never fails.
void strip_redundant_usage_script_credentials(AppType app, Provider& provider);

// White space trimmed at both ends, then every trailing "/" removed.
std::string normalize_endpoint_url(std::string_view url);

} // namespace quvix::services::provider
