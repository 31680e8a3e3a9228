#include "clients/agy/agy_link.h"

#include "clients/shared/link_provider.h"

namespace quvix::clients::agy {

Result<void> merge_antigravity_config(LinkProviderFields& fields, const Json& config) {
    const Json* env = config.is_object() && config.contains("env") ? &config.at("env") : &config;
    if (!env->is_object()) return AppError::invalid_input("Antigravity config/env must be an object");
    if (!fields.model) {
        const Json* inner = shared::json_member(config, "config");
        const Json* model = inner ? shared::json_member(*inner, "model") : nullptr;
        if (const std::string* name = model ? shared::json_string_member(*model, "name") : nullptr)
            fields.model = *name;
    }
    shared::merge_gemini_env(fields, *env);
    return {};
}

Result<Json> agy_link_settings(const LinkSettingsInput& input) {
    Json env = shared::gemini_link_env(input.fields, input.first_endpoint);
    env.erase("GEMINI_MODEL");
    Json settings = Json::object();
    settings["env"] = std::move(env);
    if (input.fields.model) settings["config"] = Json{{"model", Json{{"name", *input.fields.model}}}};
    return settings;
}

} // namespace quvix::clients::agy
