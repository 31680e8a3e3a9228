#include "clients/opencode/reachability.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "clients/opencode/provider_entries.h"
#include "clients/shared/reachability.h"
#include "network/endpoints.h"

namespace quvix::clients::opencode {

Result<std::string> opencode_request_base_url(const Json& settings, const Json& meta) {
    const Json& s = settings;
    // The recorded format decides; else the entry's shape, by OpenCode's own rule (an entry
    // with `options` is legacy even when it also carries `settings`).
    std::optional<OpenCodeConfigFormat> hint;
    if (auto recorded = shared::reachability_non_blank(meta, "/opencodeConfigFormat")) {
        if (*recorded == "v1") hint = OpenCodeConfigFormat::V1;
        if (*recorded == "v2") hint = OpenCodeConfigFormat::V2;
    }
    const bool v2 = is_opencode_v2_provider_entry(s, hint);
    const char* first = v2 ? "/settings/baseURL" : "/options/baseURL";
    const char* second = v2 ? "/options/baseURL" : "/settings/baseURL";
    if (auto b = shared::reachability_non_blank(s, first)) return *b;
    if (auto b = shared::reachability_non_blank(s, second)) return *b;
    auto package = shared::reachability_non_blank(s, v2 ? "/package" : "/npm");
    if (!package) package = shared::reachability_non_blank(s, v2 ? "/npm" : "/package");
    auto endpoints = network::vendor_endpoints();
    if (package) {
        static constexpr std::string_view openai[] = {"@ai-sdk/openai", "@opencode/ai/providers/openai",
                                                      "@opencode/ai/providers/openai/chat",
                                                      "@opencode/ai/providers/openai/responses"};
        if (std::find(std::begin(openai), std::end(openai), *package) != std::end(openai))
            return endpoints.openai_api_base;
        if (*package == "@ai-sdk/anthropic" || *package == "@opencode/ai/providers/anthropic")
            return endpoints.anthropic_api_base;
        if (*package == "@ai-sdk/google" || *package == "@opencode/ai/providers/google")
            return endpoints.google_api_base;
    }
    return app_error_localized(
        "opencode_base_url_missing",
        "OpenCode 供应商缺少 baseURL（V1 为 options.baseURL，V2 为 settings.baseURL），且当前 SDK 包没有默认端点",
        "OpenCode provider is missing a base URL (`options.baseURL` in V1, `settings.baseURL` in V2) and the SDK "
        "package has no default endpoint");
}

} // namespace quvix::clients::opencode
