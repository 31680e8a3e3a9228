#include "services/provider/validation.h"

#include <fmt/format.h>

#include "clients/claude_desktop/provider_checks.h"
#include "clients/codex/codex_config.h"
#include "clients/copilot/copilot_validation.h"
#include "clients/dsh/dsh_providers.h"
#include "clients/gemini/gemini_env.h"
#include "clients/grokbuild/config_file.h"
#include "clients/kimi/provider_settings.h"
#include "clients/mcode/mcode_config.h"
#include "clients/omp/omp_entries.h"
#include "clients/opencode/provider_entries.h"
#include "clients/pi/pi_models.h"
#include "clients/predicates.h"
#include "services/provider/icon/icon_check.h"
#include "core/text/unicode.h"

namespace quvix::services::provider {

namespace {

AppError settings_not_object(std::string_view app_key, std::string_view label) {
    return AppError::localized(fmt::format("provider.{}.settings.not_object", app_key),
                               fmt::format("{} 配置必须是 JSON 对象", label),
                               fmt::format("{} configuration must be a JSON object", label));
}

Result<void> validate_codex_settings(const Provider& provider) {
    const Json& s = provider.settingsConfig;
    if (!s.is_object()) return settings_not_object("codex", "Codex");
    auto auth = s.find("auth");
    if (auth == s.end())
        return AppError::localized("provider.codex.auth.missing", fmt::format("供应商 {} 缺少 auth 配置", provider.id),
                                   fmt::format("Provider {} is missing auth configuration", provider.id));
    if (!auth->is_object())
        return AppError::localized("provider.codex.auth.not_object",
                                   fmt::format("供应商 {} 的 auth 配置必须是 JSON 对象", provider.id),
                                   fmt::format("Provider {} auth configuration must be a JSON object", provider.id));
    auto config = s.find("config");
    if (config == s.end() || config->is_null()) return ok();
    if (!config->is_string())
        return AppError::localized("provider.codex.config.invalid_type", "Codex config 字段必须是字符串",
                                   "Codex config field must be a string");
    return codex_config::validate_codex_config_toml_text(config->get_ref<const std::string&>());
}

Result<void> validate_grokbuild_settings(const Provider& provider) {
    const Json& s = provider.settingsConfig;
    if (!s.is_object()) return settings_not_object("grokbuild", "Grok Build");
    auto config = s.find("config");
    if (config == s.end() || !config->is_string())
        return AppError::localized("provider.grokbuild.config.missing", "Grok Build 配置缺少 config 字段",
                                   "Grok Build configuration is missing the config field");
    const auto& text = config->get_ref<const std::string&>();
    // The official card only needs to be TOML: its models come from the vendor's sign-in.
    if (provider.category == "official") return grokbuild_config::check_grok_build_toml_syntax(text);
    return grokbuild_config::validate_grok_build_config(text);
}

Result<void> validate_settings_by_app(AppType app, const Provider& provider) {
    const Json& s = provider.settingsConfig;
    switch (app) {
    case AppType::Claude:
        if (!s.is_object()) return settings_not_object("claude", "Claude");
        return ok();
    case AppType::Codex:
        return validate_codex_settings(provider);
    case AppType::Gemini:
    case AppType::Agy:
        return gemini_config::validate_gemini_settings_json(s);
    case AppType::Grokbuild:
        return validate_grokbuild_settings(provider);
    case AppType::ClaudeDesktop:
        return claude_desktop_config::validate_claude_desktop_direct_provider(provider);
    case AppType::Openclaw:
        if (!s.is_object()) return settings_not_object("openclaw", "OpenClaw");
        return ok();
    case AppType::Hermes:
        if (!s.is_object()) return settings_not_object("hermes", "Hermes");
        return ok();
    case AppType::Mcode:
        return mcode_config::validate_mcode_provider_settings(provider.id, s);
    case AppType::Kimi:
        return kimi_config::validate_kimi_provider_settings(provider.id, s);
    case AppType::Dsh:
        return dsh_config::validate_dsh_provider_settings(provider.id, s);
    case AppType::Opencode:
        if (!s.is_object()) return settings_not_object("opencode", "OpenCode");
        // Oh My OpenCode cards carry their own configuration, checked when switched to.
        if (provider.category == "omo" || provider.category == "omo-slim") return ok();
        {
            auto hint = provider.meta ? provider.meta->opencodeConfigFormat : std::nullopt;
            auto fragment = TRY(opencode_config::validate_opencode_provider_settings(provider.id, s, hint));
            if (fragment.native)
                TRY_VOID(opencode_config::validate_opencode_native_settings(provider.id, fragment.entry));
        }
        return ok();
    case AppType::Pi:
        return pi_config::validate_pi_provider_settings(provider.id, s);
    case AppType::Omp:
        return omp_config::validate_omp_provider_entry(provider.id, s);
    case AppType::Copilot:
        return copilot_config::validate_copilot_settings(provider.id, s);
    }
    return ok();
}

} // namespace

AppError client_not_supported_yet(AppType app) {
    return AppError::message(fmt::format("{} providers are not supported yet", app_type_as_str(app)));
}

Result<void> validate_usage_script_settings(const UsageScript& script) {
    if (script.autoQueryInterval && *script.autoQueryInterval > 1440)
        return AppError::localized(
            "usage_script.interval_too_large",
            fmt::format("自动查询间隔不能超过 1440 分钟（24小时），当前值: {}", *script.autoQueryInterval),
            fmt::format("Auto query interval cannot exceed 1440 minutes (24 hours), current: {}",
                        *script.autoQueryInterval));
    return ok();
}

Result<void> validate_provider_settings_shape(AppType app, const Provider& provider) {
    TRY_VOID(validate_provider_icon(provider.icon));
    TRY_VOID(validate_settings_by_app(app, provider));
    if (provider.meta && provider.meta->usage_script)
        TRY_VOID(validate_usage_script_settings(*provider.meta->usage_script));
    return ok();
}

std::string normalize_endpoint_url(std::string_view url) {
    std::string out(text::trim_white_space(url));
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

void strip_redundant_usage_script_credentials(AppType app, Provider& provider) {
    auto [endpoint, key] = quvix::provider::extract_provider_endpoint_and_key(provider, app);
    if (!provider.meta || !provider.meta->usage_script) return;
    UsageScript& script = *provider.meta->usage_script;
    if (script.templateType == "token_plan") return;
    if (script.apiKey) {
        std::string_view trimmed = text::trim_white_space(*script.apiKey);
        if (trimmed.empty() || trimmed == text::trim_white_space(key)) script.apiKey.reset();
    }
    if (script.baseUrl) {
        std::string normalized = normalize_endpoint_url(*script.baseUrl);
        std::string own = normalize_endpoint_url(endpoint);
        if (normalized.empty() || (!own.empty() && normalized == own)) script.baseUrl.reset();
    }
}

} // namespace quvix::services::provider
