#include "clients/codex/reachability.h"

#include <toml++/toml.h>

#include "clients/shared/reachability.h"

namespace quvix::clients::codex {

Result<std::string> codex_config_base_url(const Json& settings) {
    const Json* config = shared::reachability_at(settings, "/config");
    std::string text = config && config->is_string() ? config->get<std::string>() : std::string();
    ::toml::table doc;
    try {
        doc = ::toml::parse(text);
    } catch (const ::toml::parse_error& e) {
        return AppError::message(std::string(e.description()));
    }
    std::string name = doc["model_provider"].value<std::string>().value_or("custom");
    if (auto base = doc["model_providers"][name]["base_url"].value<std::string>()) return *base;
    return shared::reachability_missing_base_url();
}

} // namespace quvix::clients::codex
