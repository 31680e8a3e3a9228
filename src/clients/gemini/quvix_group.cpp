#include "clients/gemini/quvix_group.h"

#include "clients/shared/quvix_group_settings.h"

namespace quvix::clients::gemini {

std::optional<Provider> GeminiQuvixGroup::project_quvix_group_provider(UniversalProvider u) const {
    u.apps = UniversalProviderApps{};
    u.apps.gemini = true;
    return universal_provider_to_gemini(u);
}

Result<void> GeminiQuvixGroup::merge_quvix_group_settings(Json& stored, const Json& fresh) const {
    return shared::merge_json_section_fields(stored, fresh, "env", {"GOOGLE_GEMINI_BASE_URL", "GEMINI_API_KEY"});
}

Result<void> GeminiQuvixGroup::sync_quvix_group_models(Json& target, const Json& fresh) const {
    if (!target.is_object()) target = Json::object();
    Json& env = target["env"];
    if (!env.is_object()) env = Json::object();
    const Json* model = nullptr;
    if (fresh.is_object() && fresh.contains("env") && fresh["env"].is_object() && fresh["env"].contains("GEMINI_MODEL"))
        model = &fresh["env"]["GEMINI_MODEL"];
    env["GEMINI_MODEL"] = model ? *model : Json(nullptr);
    return {};
}

std::optional<std::string> GeminiQuvixGroup::live_quvix_model(const Json& live) const {
    return shared::json_text_at(live, {"env", "GEMINI_MODEL"});
}

// A group provider's approval default for this client.
Result<void> GeminiQuvixGroup::apply_quvix_permission_defaults(Provider& provider) const {
    Json* settings = TRY(shared::provider_settings_object(provider, "Gemini CLI"));
    Json* config = TRY(shared::ensure_object_member(*settings, "config", "Gemini CLI config 配置必须是对象"));
    Json* general = TRY(shared::ensure_object_member(*config, "general", "Gemini CLI general 配置必须是对象"));
    (*general)["defaultApprovalMode"] = "auto_edit";
    return {};
}

} // namespace quvix::clients::gemini
