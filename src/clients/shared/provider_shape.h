#pragma once
// The one shape check every added, updated or editor-saved provider passes before it reaches
// the database or a client file: the custom icon, the client's own settings check, the
// usage-script interval. Clients whose services add or switch providers by themselves run
// the same check as the provider services.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"
#include "records/app_type.h"
#include "records/provider.h"
#include "records/usage_script.h"

namespace quvix::clients::shared {

// The first failure of: the custom icon, the web page and custom endpoint addresses, the
// settings by app, the usage-script interval. Never changes the provider.
Result<void> validate_provider_settings_shape(AppType app, const Provider& provider);

// `autoQueryInterval` above 1440 minutes is refused.
Result<void> validate_usage_script_settings(const UsageScript& script);

// Removes `apiKey` / `baseUrl` from the usage script when blank or equal to the provider's
// own key / endpoint. Coding-plan scripts ("token_plan") keep theirs. Never fails.
void strip_redundant_usage_script_credentials(AppType app, Provider& provider);

// White space trimmed at both ends, then every trailing "/" removed.
std::string normalize_endpoint_url(std::string_view url);

// The longest web address a provider keeps, in bytes.
inline constexpr std::size_t kProviderUrlMaxBytes = 2048;

// A provider's web page: blank (no page) or an http or https URL with a host, on one line and
// at most kProviderUrlMaxBytes long. The page renders it as a link.
Result<void> check_provider_website_url(std::string_view url);
// A custom endpoint, after normalize_endpoint_url: empty is `provider.endpoint.url_required`;
// otherwise the same rules as the web page.
Result<void> check_custom_endpoint_url(std::string_view url);

} // namespace quvix::clients::shared
