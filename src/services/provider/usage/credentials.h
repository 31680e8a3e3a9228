#pragma once
// Which API key and base URL a provider's usage is asked with. The usage script's own
// values win when they say something; otherwise the provider's own endpoint and key, as
// its stored client settings for the app hold them.

#include <optional>
#include <string>
#include <string_view>

#include "records/app_type.h"
#include "records/provider.h"

namespace quvix::services::provider::usage {

struct UsageCredentials {
    std::string base_url;
    std::string api_key;
    bool operator==(const UsageCredentials&) const = default;
};

// The provider's (base URL, key) from its settings for `app`; either may be empty.
UsageCredentials provider_endpoint_and_key(const Provider& provider, AppType app);

// For a script run: the script's `apiKey` trimmed when not blank, else the provider's key;
// the script's `baseUrl` trimmed and without trailing "/" when not blank, else the
// provider's base URL.
UsageCredentials resolve_usage_script_credentials(AppType app, const Provider& provider,
                                                  const std::optional<std::string>& script_api_key,
                                                  const std::optional<std::string>& script_base_url);

// The provider's own pair, or two empty texts without a provider.
UsageCredentials default_usage_query_credentials(AppType app, const Provider* provider);

// For a coding-plan query: a script naming the "zenmux" vendor (any letter case, no
// surrounding spaces) brings its own endpoint and key first; every other case uses the
// provider's own pair.
UsageCredentials resolve_usage_query_credentials(AppType app, const Provider* provider, const UsageScript* script);

} // namespace quvix::services::provider::usage
