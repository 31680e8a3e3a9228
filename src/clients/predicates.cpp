#include "clients/predicates.h"

#include "clients/registry.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"

namespace quvix::clients {

namespace {

bool predicates_provider_type_is(const Provider& provider, std::string_view type) {
    return provider.meta && provider.meta->providerType && *provider.meta->providerType == type;
}

const Json* predicates_member(const Json* object, std::string_view key) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(std::string(key));
    return it == object->end() ? nullptr : &*it;
}

// A string member as text; "" for anything else.
std::string predicates_string_at(const Json* object, std::string_view key) {
    const Json* v = predicates_member(object, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::string predicates_string_at_pointer(const Json& root, const char* pointer) {
    Json::json_pointer ptr(pointer);
    if (!root.is_object() || !root.contains(ptr)) return {};
    const Json& v = root.at(ptr);
    return v.is_string() ? v.get<std::string>() : std::string();
}

std::string predicates_strip_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

} // namespace

bool provider_is_official(const Provider& provider) { return provider.category == kOfficialCategory; }

bool is_official_provider(const Provider& provider) {
    if (provider_is_official(provider)) return true;
    return provider.meta && provider.meta->partnerPromotionKey == kGoogleOfficialPromotionKey;
}

bool is_official_or_without_provider_block(const Provider& provider) {
    if (provider_is_official(provider)) return true;
    const Json* block = predicates_member(&provider.settingsConfig, "provider");
    return !block || !block->is_object();
}

bool is_xai_oauth_provider(const Provider& provider) { return predicates_provider_type_is(provider, kXaiOauthType); }

bool is_codex_oauth_provider(const Provider& provider) {
    return predicates_provider_type_is(provider, kCodexOauthType);
}

bool is_github_copilot_provider(const Provider& provider) {
    if (predicates_provider_type_is(provider, kGithubCopilotType)) return true;
    return predicates_string_at_pointer(provider.settingsConfig, "/env/ANTHROPIC_BASE_URL").find(kCopilotHostMarker) !=
           std::string::npos;
}

std::optional<std::string> resolve_bound_account_id(const ProviderMeta& meta, std::string_view auth_provider) {
    return meta.bound_account_id(auth_provider);
}

std::string first_non_empty_string_field(const Json& value, const std::vector<std::string_view>& keys) {
    for (auto key : keys) {
        std::string text = predicates_string_at(&value, key);
        if (!text.empty()) return text;
    }
    return {};
}

std::pair<std::string, std::string> extract_provider_endpoint_and_key(const Provider& provider, AppType app) {
    auto out = clients::provider_live_of(app).endpoint_and_key(provider.settingsConfig);
    out.first = predicates_strip_trailing_slashes(std::move(out.first));
    return out;
}

std::string settings_string_at(const Json& object, std::string_view key) { return predicates_string_at(&object, key); }

std::string settings_string_at_pointer(const Json& root, const char* pointer) {
    return predicates_string_at_pointer(root, pointer);
}

std::pair<std::string, std::string> anthropic_env_endpoint(const Json& settings) {
    const Json* env = predicates_member(&settings, "env");
    return {predicates_string_at(env, "ANTHROPIC_BASE_URL"),
            env ? first_non_empty_string_field(
                      *env, {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "OPENROUTER_API_KEY", "GOOGLE_API_KEY"})
                : std::string()};
}

std::pair<std::string, std::string> gemini_env_endpoint(const Json& settings) {
    const Json* env = predicates_member(&settings, "env");
    return {predicates_string_at(env, "GOOGLE_GEMINI_BASE_URL"),
            env ? first_non_empty_string_field(*env, {"GEMINI_API_KEY", "GOOGLE_API_KEY"}) : std::string()};
}

std::pair<std::string, std::string> options_endpoint(const Json& settings) {
    const Json* options = predicates_member(&settings, "options");
    return {predicates_string_at(options, "baseURL"), predicates_string_at(options, "apiKey")};
}

std::string pi_style_base_url(const Json& settings) {
    std::string base = predicates_string_at(&settings, "baseUrl");
    if (!base.empty()) return base;
    if (const Json* models = predicates_member(&settings, "models"); models && models->is_array())
        for (const auto& m : *models) {
            base = predicates_string_at(&m, "baseUrl");
            if (!base.empty()) break;
        }
    return base;
}

std::optional<std::string> strip_1m_model_suffix(std::string_view model) {
    std::string_view rest = core::text::trim_white_space(model);
    for (std::string_view suffix : {std::string_view("[1M]"), std::string_view("[1m]")})
        while (rest.ends_with(suffix)) rest.remove_suffix(suffix.size());
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

void remove_kimi_models_of_provider(Json& models, std::string_view provider_id) {
    if (!models.is_object()) return;
    Json kept = Json::object();
    for (auto& [name, entry] : models.items()) {
        bool owned = entry.is_object() && entry.contains("provider") && entry["provider"].is_string() &&
                     entry["provider"].get_ref<const std::string&>() == provider_id;
        if (!owned) kept[name] = std::move(entry);
    }
    models = std::move(kept);
}

} // namespace quvix::clients
