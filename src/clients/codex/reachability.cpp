#include "clients/codex/reachability.h"

#include <toml++/toml.h>

#include "clients/codex/codex_auth.h"
#include "clients/codex/codex_config.h"
#include "clients/shared/reachability.h"
#include "format/parse_budget.h"

namespace quvix::clients::codex {

Result<std::string> codex_config_base_url(const Json& settings) {
    const Json* config = shared::reachability_at(settings, "/config");
    std::string text = config && config->is_string() ? config->get<std::string>() : std::string();
    auto admitted = format::admit_parse(text, format::ParsedFormat::Toml);
    if (!admitted) return AppError::message(std::move(admitted).error());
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

Result<std::string> codex_reachability_target(const Json& settings, const Json&) {
    return codex_config_base_url(settings);
}

std::pair<std::string, std::string> codex_endpoint_and_key(const Json& settings) {
    std::optional<std::string> config_text;
    if (settings.is_object())
        if (auto config = settings.find("config"); config != settings.end() && config->is_string())
            config_text = config->get<std::string>();
    std::string base;
    if (config_text) base = get_codex_model_provider_base_url(*config_text).value_or("");
    const Json* auth = nullptr;
    if (settings.is_object())
        if (auto found = settings.find("auth"); found != settings.end()) auth = &*found;
    return {base, extract_codex_api_key(auth, config_text).value_or("")};
}

} // namespace quvix::clients::codex
