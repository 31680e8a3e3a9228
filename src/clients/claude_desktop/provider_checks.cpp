/*
 * Decides whether a provider can be written as a direct gateway entry, and derives the entry's
 * endpoint, token and model list from the provider's settings and metadata. The validator runs the
 * metadata checks first, then the same collector and credential reader that produce the values, so
 * a provider that passes these steps yields both without error. The name check gates each model
 * that enters the list, while the family rank only orders routes taken from metadata. Nothing is
 * kept between calls, and the first failure ends the run as a localized error.
 */
#include "clients/claude_desktop/provider_checks.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace quvix::clients::claude_desktop {

namespace {

AppError cdc_error(std::string_view key, std::string zh, std::string en) { return AppError::localized(key, zh, en); }

// Null stands both for a missing key and for a value that is no object, so callers need one test.
// The pointer aims into `object` and lasts no longer than it.
const Json* cdc_member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Missing, non-string and blank values all come out as nullopt, so a caller needs one error for
// the three. The null from `cdc_member` may be passed straight in.
std::optional<std::string> cdc_trimmed_nonblank(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    std::string trimmed(core::text::trim_white_space(value->get_ref<const std::string&>()));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Serves a `models` value that is no array as well as a bad name inside it.
AppError cdc_group_list_invalid() {
    return cdc_error("claude_desktop.provider.route_invalid", "Claude Desktop 仅支持 Claude 模型，请选择 Claude 分组",
                     "Claude Desktop only supports Claude models. Select a Claude group.");
}

} // namespace

// The family must come directly after the prefix and something must follow its hyphen:
// "claude-opus-4" leaves "opus-4", six characters against the five of "opus-", and passes, while
// "claude-opus-" and "claude-3-opus" fail.
bool is_claude_model_name(std::string_view name) {
    const std::string lowered = core::text::ascii_lower(core::text::trim_white_space(name));
    if (lowered.find("[1m]") != std::string::npos) return false;
    // A view into `lowered`, which must stay a named string that outlives it; 17 and 7 below are
    // the lengths of the two prefixes.
    std::string_view rest;
    if (lowered.starts_with("anthropic/claude-"))
        rest = std::string_view(lowered).substr(17);
    else if (lowered.starts_with("claude-"))
        rest = std::string_view(lowered).substr(7);
    else
        return false;
    for (std::string_view family : {"sonnet-", "opus-", "haiku-", "fable-"})
        if (rest.starts_with(family)) return rest.size() > family.size();
    return false;
}

// Finds the family anywhere in the name, unlike the stricter name check, and the first match in
// the order of the tests wins. That order differs from the order of the ranks.
int classify_claude_model_family(std::string_view name) {
    const std::string lowered = core::text::ascii_lower(name);
    if (lowered.find("opus") != std::string::npos) return 1;
    if (lowered.find("haiku") != std::string::npos) return 3;
    if (lowered.find("fable") != std::string::npos) return 2;
    if (lowered.find("sonnet") != std::string::npos) return 0;
    return 4;
}

// A provider with both a bad model name and no token reports the name, since routes are collected
// before credentials are read. The collected values are dropped; only their errors matter here.
Result<void> validate_claude_desktop_direct_provider(const Provider& provider) {
    // The official provider needs neither env nor routes, so it passes before the settings are
    // looked at.
    if (provider.id == kClaudeDesktopOfficialId) return {};
    if (!provider.settingsConfig.is_object())
        return cdc_error("claude_desktop.provider.settings_not_object", "Claude Desktop 直连供应商配置必须是 JSON 对象",
                         "Claude Desktop direct provider configuration must be a JSON object");
    if (const auto& meta = provider.meta) {
        // Compared as stored: " anthropic" is not the native format.
        if (meta->apiFormat && !core::text::is_blank(*meta->apiFormat) && *meta->apiFormat != "anthropic")
            return cdc_error("claude_desktop.provider.api_format_unsupported",
                             "Claude Desktop 第一阶段只支持原生 Anthropic Messages API",
                             "Claude Desktop phase 1 only supports native Anthropic Messages API");
        // An unset mode passes, because an empty optional is unequal to one holding Proxy. The
        // full-URL check below treats an unset flag the same way.
        if (meta->claudeDesktopMode == std::optional<ClaudeDesktopMode>(ClaudeDesktopMode::Proxy))
            return cdc_error("claude_desktop.provider.mode_unsupported",
                             "该供应商是 Claude Desktop 本地路由模式，不能按直连模式写入",
                             "This Claude Desktop provider uses proxy mode and cannot be written as direct mode");
        if (meta->providerType && (*meta->providerType == "codex_oauth" || *meta->providerType == "github_copilot" ||
                                   *meta->providerType == "xai_oauth"))
            return cdc_error(
                "claude_desktop.provider.type_unsupported", "Claude Desktop 直连模式不支持需要本地代理转换的供应商",
                "Claude Desktop direct mode does not support providers that require local proxy conversion");
        if (meta->isFullUrl == std::optional<bool>(true))
            return cdc_error("claude_desktop.provider.full_url_unsupported",
                             "Claude Desktop 直连模式不支持完整 URL 端点配置",
                             "Claude Desktop direct mode does not support full URL endpoint configuration");
    }
    (void)TRY(collect_claude_desktop_model_routes(provider));
    (void)TRY(extract_claude_desktop_gateway_credentials(provider));
    return {};
}

Result<ClaudeDesktopGatewayCredentials> extract_claude_desktop_gateway_credentials(const Provider& provider) {
    // Settings that are no object give null here too and end as the missing-env error, so this
    // function does not depend on the validator having run.
    const Json* env = cdc_member(provider.settingsConfig, "env");
    if (!env || !env->is_object())
        return cdc_error("claude_desktop.provider.env_missing", "Claude Desktop 直连供应商缺少 env 配置",
                         "Claude Desktop direct provider is missing env configuration");
    auto base_url = cdc_trimmed_nonblank(cdc_member(*env, "ANTHROPIC_BASE_URL"));
    if (!base_url)
        return cdc_error("claude_desktop.provider.base_url_missing", "Claude Desktop 直连供应商缺少 ANTHROPIC_BASE_URL",
                         "Claude Desktop direct provider is missing ANTHROPIC_BASE_URL");
    // Claude Desktop's gateway speaks bearer only: an x-api-key style key does not stand in.
    auto token = cdc_trimmed_nonblank(cdc_member(*env, "ANTHROPIC_AUTH_TOKEN"));
    if (!token)
        return cdc_error("claude_desktop.provider.auth_token_missing",
                         "Claude Desktop 直连供应商缺少 ANTHROPIC_AUTH_TOKEN（Bearer Token）",
                         "Claude Desktop direct provider is missing ANTHROPIC_AUTH_TOKEN (Bearer Token)");
    return ClaudeDesktopGatewayCredentials{std::move(*base_url), std::move(*token)};
}

// A present `models` key decides alone: an empty array gives an empty list, and the metadata
// routes are not consulted. Names from it keep their order and any duplicates.
Result<std::vector<ClaudeDesktopRoute>> collect_claude_desktop_model_routes(const Provider& provider) {
    std::vector<ClaudeDesktopRoute> routes;
    if (const Json* models = cdc_member(provider.settingsConfig, "models")) {
        if (!models->is_array()) return cdc_group_list_invalid();
        // Every name is checked, also those past the cut.
        for (const Json& name : *models)
            if (!name.is_string() || !is_claude_model_name(name.get_ref<const std::string&>()))
                return cdc_group_list_invalid();
        for (const Json& name : *models) {
            // Of 250 valid names the first 200 are kept, and the rest are dropped without an
            // error.
            if (routes.size() == kClaudeDesktopMaxGroupModels) break;
            routes.push_back(
                {std::string(core::text::trim_white_space(name.get_ref<const std::string&>())), {}, false});
        }
        return routes;
    }
    if (!provider.meta) return routes;
    for (const auto& [key, route] : provider.meta->claudeDesktopModelRoutes) {
        std::string name(core::text::trim_white_space(key));
        // A blank key is skipped rather than refused, so its target is not checked either.
        if (name.empty()) continue;
        if (!is_claude_model_name(name))
            return cdc_error(
                "claude_desktop.provider.route_invalid",
                fmt::format("Claude Desktop 直连模型必须使用 claude-* 或 anthropic/claude-* 名称: {}", name),
                fmt::format("Claude Desktop direct model must use a claude-* or anthropic/claude-* name: {}", name));
        const std::string target(core::text::trim_white_space(route.model));
        // The target may only be blank or repeat the key. Case counts here although the name check
        // ignores it: key "claude-opus-4" with target "Claude-Opus-4" is refused as a mapping.
        if (!target.empty() && target != name)
            return cdc_error("claude_desktop.provider.direct_mapping_unsupported",
                             fmt::format("Claude Desktop 直连模式不能映射模型: {} -> {}", name, target),
                             fmt::format("Claude Desktop direct mode cannot map models: {} -> {}", name, target));
        std::optional<std::string> label;
        if (route.labelOverride) {
            std::string trimmed(core::text::trim_white_space(*route.labelOverride));
            // A blank label counts as none, which lets the route keep the bare-name form.
            if (!trimmed.empty()) label = std::move(trimmed);
        }
        routes.push_back({std::move(name), std::move(label), route.supports1m.value_or(false)});
    }
    // `std::unique` compares neighbours only, so equal names must end up adjacent; they do, as the
    // rank depends on the name alone. Haiku, opus and sonnet routes come out as sonnet, opus,
    // haiku.
    std::stable_sort(routes.begin(), routes.end(), [](const ClaudeDesktopRoute& a, const ClaudeDesktopRoute& b) {
        int fa = classify_claude_model_family(a.name), fb = classify_claude_model_family(b.name);
        if (fa != fb) return fa < fb;
        if (a.name != b.name) return a.name < b.name;
        return a.supports1m && !b.supports1m;
    });
    // Keys that differ only by white space meet here; the long-context one sorted first stays.
    routes.erase(std::unique(routes.begin(), routes.end(),
                             [](const ClaudeDesktopRoute& a, const ClaudeDesktopRoute& b) { return a.name == b.name; }),
                 routes.end());
    return routes;
}

Json build_claude_desktop_model_entry(const ClaudeDesktopRoute& route) {
    // Routes from a group list take this form, having neither a label nor the long context.
    if (!route.label && !route.supports1m) return Json(route.name);
    Json entry = Json::object();
    entry["name"] = route.name;
    if (route.label) entry["labelOverride"] = *route.label;
    if (route.supports1m) {
        entry["supports1m"] = true;
        entry["prefer1m"] = true;
    }
    return entry;
}

} // namespace quvix::clients::claude_desktop
