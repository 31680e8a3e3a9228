#pragma once
// The one shape check every added, updated or editor-saved provider passes before it reaches
// the database or a client file, and the clean-up of usage-script credentials that merely
// repeat the provider's own endpoint or key (so the usage query keeps following the
// provider's values when those change).

#include <string>
#include <string_view>
#include <utility>

#include "records/app_type.h"
#include "records/provider.h"
#include "records/usage_script.h"
#include "core/result.h"

namespace quvix::services::provider {

// The first failure of: the custom icon, the settings by app, the usage-script interval.
// Never changes the provider.
Result<void> validate_provider_settings_shape(AppType app, const Provider& provider);

// Removes `apiKey` / `baseUrl` from the usage script when blank or equal to the provider's
// own key / endpoint. Coding-plan scripts ("token_plan") keep theirs. Never fails.
void strip_redundant_usage_script_credentials(AppType app, Provider& provider);

// `autoQueryInterval` above 1440 minutes is refused.
Result<void> validate_usage_script_settings(const UsageScript& script);

// White space trimmed at both ends, then every trailing "/" removed.
std::string normalize_endpoint_url(std::string_view url);

// The error of an app whose client files this build cannot write yet.
AppError client_not_supported_yet(AppType app);

} // namespace quvix::services::provider
