#include "clients/shared/provider_shape.h"

#include <algorithm>

#include <fmt/format.h>

#include "clients/predicates.h"
#include "clients/registry.h"
#include "clients/shared/icon_check.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "network/url.h"

namespace quvix::clients::shared {

Result<void> validate_usage_script_settings(const UsageScript& script) {
    if (script.autoQueryInterval && *script.autoQueryInterval > 1440)
        return AppError::localized(
            "usage_script.interval_too_large",
            fmt::format("自动查询间隔不能超过 1440 分钟（24小时），当前值: {}", *script.autoQueryInterval),
            fmt::format("Auto query interval cannot exceed 1440 minutes (24 hours), current: {}",
                        *script.autoQueryInterval));
    return ok();
}

namespace {

// What the page may link to and a client may be sent to: a web address, whole, on one line.
// A control character would let one stored value read as two lines of a client file.
bool is_linkable_http_url(std::string_view url) {
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return false;
    auto parsed = network::parse_url(url);
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && parsed->has_host();
}

} // namespace

Result<void> check_provider_website_url(std::string_view url) {
    if (core::text::is_blank(url)) return ok();
    if (url.size() > kProviderUrlMaxBytes)
        return AppError::localized("provider.website_url.too_long",
                                   fmt::format("网站地址过长（最多 {} 字节）", kProviderUrlMaxBytes),
                                   fmt::format("The website URL is too long (at most {} bytes)", kProviderUrlMaxBytes));
    if (!is_linkable_http_url(url))
        return AppError::localized("provider.website_url.invalid", "网站地址必须是 http 或 https 地址",
                                   "The website URL must be an http or https address");
    return ok();
}

Result<void> check_custom_endpoint_url(std::string_view url) {
    const std::string normalized = normalize_endpoint_url(url);
    if (normalized.empty())
        return AppError::localized("provider.endpoint.url_required", "URL 不能为空", "URL cannot be empty");
    if (normalized.size() > kProviderUrlMaxBytes)
        return AppError::localized(
            "provider.endpoint.url_too_long", fmt::format("端点地址过长（最多 {} 字节）", kProviderUrlMaxBytes),
            fmt::format("The endpoint URL is too long (at most {} bytes)", kProviderUrlMaxBytes));
    if (!is_linkable_http_url(normalized))
        return AppError::localized("provider.endpoint.url_invalid", "端点地址必须是 http 或 https 地址",
                                   "The endpoint URL must be an http or https address");
    return ok();
}

Result<void> validate_provider_settings_shape(AppType app, const Provider& provider) {
    // Checked before any client file is written, not only when the row is saved.
    TRY_VOID(database::dao::check_sort_index_fits(provider.sortIndex));
    TRY_VOID(validate_provider_icon(provider.icon));
    if (provider.websiteUrl) TRY_VOID(check_provider_website_url(*provider.websiteUrl));
    // A new provider's endpoints are stored from its metadata as given.
    if (provider.meta)
        for (const auto& [url, endpoint] : provider.meta->custom_endpoints) TRY_VOID(check_custom_endpoint_url(url));
    TRY_VOID(clients::provider_live_of(app).validate_settings(provider));
    if (provider.meta && provider.meta->usage_script)
        TRY_VOID(validate_usage_script_settings(*provider.meta->usage_script));
    return ok();
}

std::string normalize_endpoint_url(std::string_view url) {
    std::string out(core::text::trim_white_space(url));
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

void strip_redundant_usage_script_credentials(AppType app, Provider& provider) {
    auto [endpoint, key] = quvix::clients::extract_provider_endpoint_and_key(provider, app);
    if (!provider.meta || !provider.meta->usage_script) return;
    UsageScript& script = *provider.meta->usage_script;
    if (script.templateType == "token_plan") return;
    if (script.apiKey) {
        std::string_view trimmed = core::text::trim_white_space(*script.apiKey);
        if (trimmed.empty() || trimmed == core::text::trim_white_space(key)) script.apiKey.reset();
    }
    if (script.baseUrl) {
        std::string normalized = normalize_endpoint_url(*script.baseUrl);
        std::string own = normalize_endpoint_url(endpoint);
        if (normalized.empty() || (!own.empty() && normalized == own)) script.baseUrl.reset();
    }
}

} // namespace quvix::clients::shared
