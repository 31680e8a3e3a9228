#include "services/provider/usage/credentials.h"

#include "network/url.h"
#include "text/unicode.h"

namespace quvix::services::usage {

namespace {

std::string strip_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

std::string credential_string_at(const Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::string first_non_empty_credential(const Json& object, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
        std::string v = credential_string_at(object, key);
        if (!v.empty()) return v;
    }
    return {};
}

const Json& credential_member(const Json& object, std::string_view key) {
    static const Json kNull;
    if (!object.is_object()) return kNull;
    auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

} // namespace

// The provider service's endpoint extraction is being built on another branch; until it
// lands this reads the layouts whose endpoint and key sit at fixed JSON places. Apps whose
// endpoint lives in an embedded TOML text or a companion file (Codex, Grok Build, Pi, Oh My
// Pi, Copilot) give two empty texts here, which the usage query treats as "not configured".
UsageCredentials provider_endpoint_and_key(const Provider& provider, AppType app) {
    const Json& s = provider.settingsConfig;
    UsageCredentials out;
    switch (app) {
    case AppType::Claude:
    case AppType::ClaudeDesktop: {
        const Json& env = credential_member(s, "env");
        out.base_url = credential_string_at(env, "ANTHROPIC_BASE_URL");
        out.api_key = first_non_empty_credential(
            env, {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "OPENROUTER_API_KEY", "GOOGLE_API_KEY"});
        break;
    }
    case AppType::Gemini:
    case AppType::Agy: {
        const Json& env = credential_member(s, "env");
        out.base_url = credential_string_at(env, "GOOGLE_GEMINI_BASE_URL");
        out.api_key = first_non_empty_credential(env, {"GEMINI_API_KEY", "GOOGLE_API_KEY"});
        break;
    }
    case AppType::Opencode:
    case AppType::Mcode:
    case AppType::Dsh: {
        const Json& options = credential_member(s, "options");
        out.base_url = credential_string_at(options, "baseURL");
        out.api_key = credential_string_at(options, "apiKey");
        break;
    }
    case AppType::Openclaw:
        out.base_url = credential_string_at(s, "baseUrl");
        out.api_key = credential_string_at(s, "apiKey");
        break;
    case AppType::Hermes:
        out.base_url = credential_string_at(s, "base_url");
        out.api_key = credential_string_at(s, "api_key");
        break;
    case AppType::Kimi: {
        const Json& p = credential_member(s, "provider");
        out.base_url = credential_string_at(p, "base_url");
        out.api_key = credential_string_at(p, "api_key");
        break;
    }
    default: break;
    }
    out.base_url = strip_trailing_slashes(out.base_url);
    return out;
}

UsageCredentials resolve_usage_script_credentials(AppType app, const Provider& provider,
                                                  const std::optional<std::string>& script_api_key,
                                                  const std::optional<std::string>& script_base_url) {
    const UsageCredentials own = provider_endpoint_and_key(provider, app);
    UsageCredentials out;
    const std::string_view key = script_api_key ? text::trim_white_space(*script_api_key) : std::string_view{};
    out.api_key = key.empty() ? own.api_key : std::string(key);
    const std::string_view base = script_base_url ? text::trim_white_space(*script_base_url) : std::string_view{};
    out.base_url = base.empty() ? own.base_url : strip_trailing_slashes(base);
    return out;
}

UsageCredentials default_usage_query_credentials(AppType app, const Provider* provider) {
    if (!provider) return {};
    return provider_endpoint_and_key(*provider, app);
}

UsageCredentials resolve_usage_query_credentials(AppType app, const Provider* provider, const UsageScript* script) {
    const bool zenmux = script && script->codingPlanProvider &&
                        network::ascii_iequals(*script->codingPlanProvider, "zenmux");
    if (!zenmux) return default_usage_query_credentials(app, provider);
    UsageCredentials own_script{strip_trailing_slashes(script->baseUrl.value_or("")), script->apiKey.value_or("")};
    if (!own_script.base_url.empty() && !own_script.api_key.empty()) return own_script;
    if (provider) {
        UsageCredentials theirs = provider_endpoint_and_key(*provider, app);
        if (!theirs.base_url.empty() && !theirs.api_key.empty()) return theirs;
    }
    return own_script;
}

} // namespace quvix::services::usage
