/*
 * Picks the base URL and the key for a usage query from two places, the usage script's fields and
 * the provider's stored settings. A script run decides key and URL separately, while a coding-plan
 * query for "zenmux" looks for a complete pair from one place, the script's first.
 */
#include "services/provider/usage/credentials.h"

#include "clients/predicates.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "network/url.h"

namespace quvix::services::provider::usage {

namespace {

std::string strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

} // namespace

UsageCredentials provider_endpoint_and_key(const Provider& provider, AppType app) {
    auto [base_url, api_key] = ::quvix::clients::extract_provider_endpoint_and_key(provider, app);
    return UsageCredentials{std::move(base_url), std::move(api_key)};
}

UsageCredentials resolve_usage_script_credentials(AppType app, const Provider& provider,
                                                  const std::optional<std::string>& script_api_key,
                                                  const std::optional<std::string>& script_base_url) {
    // Fetched up front because either half may be needed: a script that sets only a key is paired
    // with the provider's URL. That URL is passed on as extracted, without the slash stripping the
    // script's own gets.
    const UsageCredentials own = provider_endpoint_and_key(provider, app);
    UsageCredentials out;
    const std::string_view key = script_api_key ? core::text::trim_white_space(*script_api_key) : std::string_view{};
    out.api_key = key.empty() ? own.api_key : std::string(key);
    const std::string_view base = script_base_url ? core::text::trim_white_space(*script_base_url) : std::string_view{};
    out.base_url = base.empty() ? own.base_url : strip_trailing_slashes(base);
    return out;
}

UsageCredentials default_usage_query_credentials(AppType app, const Provider* provider) {
    if (!provider) return {};
    return provider_endpoint_and_key(*provider, app);
}

UsageCredentials resolve_usage_query_credentials(AppType app, const Provider* provider, const UsageScript* script) {
    const bool zenmux =
        script && script->codingPlanProvider && core::text::eq_ignore_ascii_case(*script->codingPlanProvider, "zenmux");
    if (!zenmux) return default_usage_query_credentials(app, provider);
    // Unlike the script run, nothing is trimmed here, so a key made of blanks counts as present.
    UsageCredentials own_script{strip_trailing_slashes(script->baseUrl.value_or("")), script->apiKey.value_or("")};
    if (!own_script.base_url.empty() && !own_script.api_key.empty()) return own_script;
    if (provider) {
        UsageCredentials theirs = provider_endpoint_and_key(*provider, app);
        if (!theirs.base_url.empty() && !theirs.api_key.empty()) return theirs;
    }
    // Neither place has both halves. The script's pair goes back as it is, with at least one half
    // empty, and is not filled up from the provider.
    return own_script;
}

} // namespace quvix::services::provider::usage
