#include "clients/grokbuild/reachability.h"

#include <toml++/toml.h>

#include "clients/grokbuild/default_model.h"
#include "clients/shared/reachability.h"
#include "core/text/unicode.h"
#include "network/url.h"
#include "platform/known_folders.h"

namespace quvix::clients::grokbuild {

std::optional<std::string> grokbuild_entry_base_url(std::string_view config_text) {
    ::toml::table doc;
    try {
        doc = ::toml::parse(config_text);
    } catch (const ::toml::parse_error&) {
        return std::nullopt;
    }
    auto default_name = doc["models"]["default"].value<std::string>();
    if (!default_name) return std::nullopt;
    auto* entry = doc["model"][std::string(network::trim_ascii_ws(*default_name))].as_table();
    if (!entry) return std::nullopt;
    // An entry counts only when complete, as Grok Build itself requires it.
    for (const char* key : {"model", "base_url", "name", "api_backend"})
        if (!(*entry)[key].is_string()) return std::nullopt;
    if (!(*entry)["context_window"].is_integer()) return std::nullopt;
    std::string base = *(*entry)["base_url"].value<std::string>();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

Result<std::string> grokbuild_reachability_target(const Json& settings, const Json&) {
    const Json* config = shared::reachability_at(settings, "/config");
    if (config && config->is_string())
        if (auto base = grokbuild_entry_base_url(config->get_ref<const std::string&>())) return *base;
    return shared::reachability_missing_base_url();
}

std::pair<std::string, std::string> grokbuild_endpoint_and_key(const Json& settings) {
    if (!settings.is_object()) return {};
    auto config = settings.find("config");
    if (config == settings.end() || !config->is_string()) return {};
    auto entry = grok_build_default_model_config(config->get_ref<const std::string&>());
    if (!entry) return {};
    std::string key;
    if (entry->api_key) {
        key = *entry->api_key;
    } else if (entry->env_key) {
        if (auto value = platform::env_var_strict(*entry->env_key))
            key = std::string(core::text::trim_white_space(*value));
    }
    return {entry->base_url, key};
}

} // namespace quvix::clients::grokbuild
