#include "clients/shared/provider_shape.h"

#include <fmt/format.h>

#include "clients/predicates.h"
#include "clients/registry.h"
#include "core/text/unicode.h"
#include "clients/shared/icon_check.h"

namespace quvix::services::provider {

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
    TRY_VOID(clients::client_module(app).validate_settings(provider));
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
