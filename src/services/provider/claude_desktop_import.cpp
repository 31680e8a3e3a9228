/*
 * Copies Claude providers into Claude Desktop's catalogue as direct-mode entries, and decides
 * which providers direct mode can take. The import turns each Claude row whose id is not yet
 * present into a direct copy, derives its model list from the env settings, and runs it through
 * the same validator that is exposed to other callers. Copies the validator refuses are left out
 * without failing the import. The name test and the family ranking work on lowercased text and
 * supply the model rules and the list order.
 */
#include "services/provider/claude_desktop_import.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "database/dao/official_seeds.h"
#include "database/dao/providers.h"
#include "live/live_log.h"
#include "provider/predicates.h"
#include "services/provider/switch.h"
#include "text/unicode.h"

namespace quvix::services::provider {

namespace {

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters and the length stay as they
// were.
std::string cd_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

AppError cd_error(std::string_view key, std::string zh, std::string en) { return AppError::localized(key, zh, en); }

// Returns null both for a missing key and for a value that is not an object. A key holding JSON
// null gives a non-null pointer, so callers still test the type. The pointer refers into the
// object and must not outlive it.
const Json* cd_member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Accepts the null that a failed member lookup gives, so the two calls can be nested.
bool cd_nonblank_string(const Json* value) {
    return value && value->is_string() && !text::is_blank(value->get_ref<const std::string&>());
}

// Claude Desktop's routes must all be Claude models and may not rename them: direct mode
// sends the name as it is.
Result<void> cd_check_model_routes(const Provider& provider) {
    // A "models" key decides alone, and the routes in the meta are then not looked at. An empty
    // array passes; JSON null or one entry that is not a string fails.
    if (const Json* models = cd_member(provider.settingsConfig, "models")) {
        bool valid = models->is_array();
        if (valid)
            for (const Json& name : *models)
                if (!name.is_string() || !is_claude_model_name(name.get_ref<const std::string&>())) valid = false;
        if (!valid)
            return cd_error("claude_desktop.provider.route_invalid",
                            "Claude Desktop 仅支持 Claude 模型，请选择 Claude 分组",
                            "Claude Desktop only supports Claude models. Select a Claude group.");
        return {};
    }
    if (!provider.meta) return {};
    for (const auto& [key, route] : provider.meta->claudeDesktopModelRoutes) {
        const std::string name(text::trim_white_space(key));
        // A route with a blank key is skipped together with its target.
        if (name.empty()) continue;
        if (!is_claude_model_name(name))
            return cd_error(
                "claude_desktop.provider.route_invalid",
                fmt::format("Claude Desktop 直连模型必须使用 claude-* 或 anthropic/claude-* 名称: {}", name),
                fmt::format("Claude Desktop direct model must use a claude-* or anthropic/claude-* name: {}", name));
        const std::string target(text::trim_white_space(route.model));
        // An empty target means no renaming, and so does one equal to the key after trimming. For
        // example, claude-opus-4 to "claude-opus-4 " passes, while claude-opus-4 to
        // claude-sonnet-4 is refused. The comparison is case-sensitive, unlike the name test
        // above.
        if (!target.empty() && target != name)
            return cd_error("claude_desktop.provider.direct_mapping_unsupported",
                            fmt::format("Claude Desktop 直连模式不能映射模型: {} -> {}", name, target),
                            fmt::format("Claude Desktop direct mode cannot map models: {} -> {}", name, target));
    }
    return {};
}

// Checks the env object, then the address, then the token, and reports the first one missing. A
// value that is not a string or is blank counts as missing.
Result<void> cd_check_credentials(const Provider& provider) {
    const Json* env = cd_member(provider.settingsConfig, "env");
    if (!env || !env->is_object())
        return cd_error("claude_desktop.provider.env_missing", "Claude Desktop 直连供应商缺少 env 配置",
                        "Claude Desktop direct provider is missing env configuration");
    if (!cd_nonblank_string(cd_member(*env, "ANTHROPIC_BASE_URL")))
        return cd_error("claude_desktop.provider.base_url_missing", "Claude Desktop 直连供应商缺少 ANTHROPIC_BASE_URL",
                        "Claude Desktop direct provider is missing ANTHROPIC_BASE_URL");
    if (!cd_nonblank_string(cd_member(*env, "ANTHROPIC_AUTH_TOKEN")))
        return cd_error("claude_desktop.provider.auth_token_missing",
                        "Claude Desktop 直连供应商缺少 ANTHROPIC_AUTH_TOKEN（Bearer Token）",
                        "Claude Desktop direct provider is missing ANTHROPIC_AUTH_TOKEN (Bearer Token)");
    return {};
}

// The Claude model names the provider's env selects, without the "[1M]" marks, in Claude
// Desktop's order (family, then name) and each once.
Json cd_models_from_env(const Json& settings) {
    // Names are collected without judging them: one that is not a Claude model stays in the list
    // and makes the validator refuse the whole provider. With no usable names the result is an
    // empty array, which passes the model check.
    std::vector<std::string> names;
    if (const Json* env = cd_member(settings, "env"); env && env->is_object())
        for (const char* key : {"ANTHROPIC_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL",
                                "ANTHROPIC_DEFAULT_HAIKU_MODEL"})
            if (const Json* value = cd_member(*env, key); value && value->is_string())
                if (auto name = quvix::provider::strip_1m_model_suffix(value->get_ref<const std::string&>()))
                    names.push_back(*name);
    // Equal names must end up side by side, because the unique step below drops only neighbours.
    // From claude-sonnet-4, claude-opus-4 and claude-sonnet-4 the sort gives sonnet, sonnet, opus,
    // and the list becomes sonnet, opus.
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        int fa = classify_claude_model_family(a), fb = classify_claude_model_family(b);
        return fa != fb ? fa < fb : a < b;
    });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return Json(names);
}

} // namespace

// The family must follow the prefix directly, and something must follow the family. "
// Anthropic/Claude-Opus-4 " is trimmed and lowered, leaving "opus-4", whose 6 characters exceed
// the 5 of "opus-", so it passes. "claude-opus-" and "claude-3-opus" fail, as does a name that
// still carries the "[1m]" mark.
bool is_claude_model_name(std::string_view name) {
    const std::string lowered = cd_lower_ascii(text::trim_white_space(name));
    if (lowered.find("[1m]") != std::string::npos) return false;
    // A view into the lowered string, which therefore has to stay alive until the last test.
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

// The result is a sort rank, not an identity: sonnet 0, opus 1, fable 2, haiku 3, and 4 puts
// unknown names last. It looks for the word anywhere in the name, so it also ranks names the
// stricter test above refuses.
int classify_claude_model_family(std::string_view name) {
    const std::string lowered = cd_lower_ascii(name);
    if (lowered.find("opus") != std::string::npos) return 1;
    if (lowered.find("haiku") != std::string::npos) return 3;
    if (lowered.find("fable") != std::string::npos) return 2;
    if (lowered.find("sonnet") != std::string::npos) return 0;
    return 4;
}

// Returns the first rule broken, or success. The official entry is accepted by its id alone,
// before its settings are looked at, so it needs neither env nor credentials.
Result<void> validate_claude_desktop_direct_provider(const Provider& provider) {
    if (provider.id == "claude-desktop-official") return {};
    if (!provider.settingsConfig.is_object())
        return cd_error("claude_desktop.provider.settings_not_object", "Claude Desktop 直连供应商配置必须是 JSON 对象",
                        "Claude Desktop direct provider configuration must be a JSON object");
    // A provider without meta skips these checks, and an unset field passes its own: only an
    // explicit value that direct mode cannot serve is refused.
    if (const auto& meta = provider.meta) {
        if (meta->apiFormat && !text::is_blank(*meta->apiFormat) && *meta->apiFormat != "anthropic")
            return cd_error("claude_desktop.provider.api_format_unsupported",
                            "Claude Desktop 第一阶段只支持原生 Anthropic Messages API",
                            "Claude Desktop phase 1 only supports native Anthropic Messages API");
        if (meta->claudeDesktopMode == std::optional<ClaudeDesktopMode>(ClaudeDesktopMode::Proxy))
            return cd_error("claude_desktop.provider.mode_unsupported",
                            "该供应商是 Claude Desktop 本地路由模式，不能按直连模式写入",
                            "This Claude Desktop provider uses proxy mode and cannot be written as direct mode");
        if (meta->providerType && (*meta->providerType == "codex_oauth" || *meta->providerType == "github_copilot" ||
                                   *meta->providerType == "xai_oauth"))
            return cd_error(
                "claude_desktop.provider.type_unsupported", "Claude Desktop 直连模式不支持需要本地代理转换的供应商",
                "Claude Desktop direct mode does not support providers that require local proxy conversion");
        if (meta->isFullUrl == std::optional<bool>(true))
            return cd_error("claude_desktop.provider.full_url_unsupported",
                            "Claude Desktop 直连模式不支持完整 URL 端点配置",
                            "Claude Desktop direct mode does not support full URL endpoint configuration");
    }
    TRY_VOID(cd_check_model_routes(provider));
    return cd_check_credentials(provider);
}

Result<std::size_t> import_claude_desktop_providers_command(const store::AppState& state) {
    if (!state.db) return AppError::database("数据库未打开");
    auto claude = TRY(database::dao::query_providers_of_app(*state.db, "claude"));
    // Read once before the loop; ids found here are skipped, so a repeated import leaves existing
    // Desktop entries as they are.
    auto desktop_ids = TRY(database::dao::query_provider_ids_of_app(*state.db, "claude-desktop"));
    std::size_t copied = 0;
    for (const auto& [id, provider] : claude) {
        if (desktop_ids.contains(id)) continue;
        Provider copy = provider;
        // The copy must not inherit the Claude entry's place in the failover queue; the source row
        // is not changed.
        copy.inFailoverQueue = false;
        ProviderMeta& meta = ensure_provider_meta(copy);
        meta.claudeDesktopMode = ClaudeDesktopMode::Direct;
        // Routes from the source are dropped, since the model list set below takes their place.
        meta.claudeDesktopModelRoutes.clear();
        // Replaces any list the source had. Settings that are not an object are left for the
        // validator to refuse.
        if (copy.settingsConfig.is_object()) copy.settingsConfig["models"] = cd_models_from_env(copy.settingsConfig);
        // A refused copy is skipped silently and not counted; its error is not reported.
        if (!validate_claude_desktop_direct_provider(copy)) continue;
        // A database error, unlike a refused copy, ends the import at once, and the caller gets
        // the error instead of a count.
        TRY_VOID(
            database::dao::upsert_provider_row(*state.db, "claude-desktop", copy, database::dao::ReplaceEndpoints::No));
        ++copied;
    }
    // Runs even when nothing was copied. A failure is only logged, so the count of copied
    // providers still reaches the caller; the seed is not part of that count.
    if (auto seeded =
            database::dao::ensure_official_provider_seed(*state.db, "claude-desktop-official", AppType::ClaudeDesktop);
        !seeded)
        live::live_logger("quvix_lib::commands::provider")
            ->warn("Failed to ensure claude-desktop-official seed during import: {}", seeded.error().display());
    return copied;
}

} // namespace quvix::services::provider
