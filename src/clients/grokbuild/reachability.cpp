/*
 * Finds the address, and where asked the key, in the `config` text of a provider's settings.
 * Settings of the wrong shape throw nothing: the reachability check gets the missing-address
 * error, while the endpoint lookup gives two empty strings.
 */
#include "clients/grokbuild/reachability.h"

#include "clients/grokbuild/config_file.h"
#include "clients/grokbuild/default_model.h"
#include "clients/shared/reachability.h"

namespace quvix::clients::grokbuild {

Result<std::string> grokbuild_reachability_target(const Json& settings, const Json&) {
    const Json* config = shared::reachability_at(settings, "/config");
    // A missing `config`, one that is not text and a text without a base URL end in the same
    // error.
    if (config && config->is_string())
        if (auto base = get_grok_build_default_base_url(config->get_ref<const std::string&>())) return *base;
    return shared::reachability_missing_base_url();
}

std::pair<std::string, std::string> grokbuild_endpoint_and_key(const Json& settings) {
    if (!settings.is_object()) return {};
    auto config = settings.find("config");
    if (config == settings.end() || !config->is_string()) return {};
    const std::string& text = config->get_ref<const std::string&>();
    // This lookup comes first because it gives address and key as a pair; the fallback is for when
    // it finds none.
    if (auto found = grok_build_endpoint_and_key(text)) return *found;
    // No key to be had: the address alone, with an empty key.
    return {get_grok_build_default_base_url(text).value_or(std::string()), std::string()};
}

} // namespace quvix::clients::grokbuild
