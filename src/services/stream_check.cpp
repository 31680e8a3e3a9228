#include "services/stream_check.h"

#include <algorithm>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "clients/opencode/provider_entries.h"
#include "clients/registry.h"
#include "network/endpoints.h"
#include "network/shared_client.h"
#include "network/url.h"

namespace quvix::services::stream_check {

using network::trim_ascii_ws;

namespace {

AppError missing_base_url() { return AppError::message("Missing base_url"); }
AppError official_provider() {
    return AppError::message("Official providers do not expose a reachability-check target");
}

const Json* at_pointer(const Json& root, const char* pointer) {
    try {
        const Json::json_pointer p(pointer);
        if (!root.contains(p)) return nullptr;
        return &root.at(p);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The first listed place holding a string decides; blank or none is "Missing base_url".
Result<std::string> first_string(const Json& root, std::initializer_list<const char*> pointers) {
    for (const char* p : pointers) {
        const Json* v = at_pointer(root, p);
        if (!v || !v->is_string()) continue;
        std::string_view t = trim_ascii_ws(v->get_ref<const std::string&>());
        if (t.empty()) return missing_base_url();
        return std::string(t);
    }
    return missing_base_url();
}

std::optional<std::string> non_blank_string(const Json& root, const char* pointer) {
    const Json* v = at_pointer(root, pointer);
    if (!v || !v->is_string()) return std::nullopt;
    std::string_view t = trim_ascii_ws(v->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

Result<std::string> codex_target(const Json& settings) {
    const Json* config = at_pointer(settings, "/config");
    std::string text = config && config->is_string() ? config->get<std::string>() : std::string();
    toml::table doc;
    try {
        doc = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return AppError::message(std::string(e.description()));
    }
    std::string name = doc["model_provider"].value<std::string>().value_or("custom");
    if (auto base = doc["model_providers"][name]["base_url"].value<std::string>()) return *base;
    return missing_base_url();
}

Result<std::string> opencode_target(const ProviderView& p) {
    const Json& s = p.settings_config;
    // The recorded format decides; else the entry's shape, by OpenCode's own rule (an entry
    // with `options` is legacy even when it also carries `settings`).
    std::optional<OpenCodeConfigFormat> hint;
    if (auto recorded = non_blank_string(p.meta, "/opencodeConfigFormat")) {
        if (*recorded == "v1") hint = OpenCodeConfigFormat::V1;
        if (*recorded == "v2") hint = OpenCodeConfigFormat::V2;
    }
    const bool v2 = clients::opencode::is_opencode_v2_provider_entry(s, hint);
    const char* first = v2 ? "/settings/baseURL" : "/options/baseURL";
    const char* second = v2 ? "/options/baseURL" : "/settings/baseURL";
    if (auto b = non_blank_string(s, first)) return *b;
    if (auto b = non_blank_string(s, second)) return *b;
    auto package = non_blank_string(s, v2 ? "/package" : "/npm");
    if (!package) package = non_blank_string(s, v2 ? "/npm" : "/package");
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

Result<std::string> pi_provider_request_url(const Json& settings) {
    if (!settings.is_object()) return AppError::invalid_input("Pi provider configuration must be an object");
    auto non_empty = [](const Json& o) -> std::optional<std::string> {
        auto it = o.find("baseUrl");
        if (it != o.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return it->get<std::string>();
        return std::nullopt;
    };
    if (auto b = non_empty(settings)) return *b;
    if (auto models = settings.find("models"); models != settings.end() && models->is_array())
        for (const auto& m : *models)
            if (m.is_object())
                if (auto b = non_empty(m)) return *b;
    return AppError::invalid_input("Pi provider has no request URL");
}

} // namespace

std::optional<std::string> read_grokbuild_entry_base_url(std::string_view config_text) {
    toml::table doc;
    try {
        doc = toml::parse(config_text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
    auto default_name = doc["models"]["default"].value<std::string>();
    if (!default_name) return std::nullopt;
    auto* entry = doc["model"][std::string(trim_ascii_ws(*default_name))].as_table();
    if (!entry) return std::nullopt;
    // An entry counts only when complete, as Grok Build itself requires it.
    for (const char* key : {"model", "base_url", "name", "api_backend"})
        if (!(*entry)[key].is_string()) return std::nullopt;
    if (!(*entry)["context_window"].is_integer()) return std::nullopt;
    std::string base = *(*entry)["base_url"].value<std::string>();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

Result<std::string> get_omp_provider_base_url(const Json& entry) {
    if (!entry.is_object()) return AppError::config("omp.errors.invalidProvider");
    auto non_empty = [](const Json& o) -> std::optional<std::string> {
        auto it = o.find("baseUrl");
        if (it != o.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            return it->get<std::string>();
        return std::nullopt;
    };
    if (auto b = non_empty(entry)) return *b;
    if (auto models = entry.find("models"); models != entry.end() && models->is_array())
        for (const auto& m : *models)
            if (m.is_object())
                if (auto b = non_empty(m)) return *b;
    return AppError::invalid_input("Oh My Pi provider has no request URL");
}

std::string_view health_status_name(HealthStatus s) {
    switch (s) {
    case HealthStatus::Operational:
        return "operational";
    case HealthStatus::Degraded:
        return "degraded";
    case HealthStatus::Failed:
        return "failed";
    }
    return "failed";
}

Json to_json(const StreamCheckResult& r) {
    Json o = Json::object();
    o["status"] = std::string(health_status_name(r.status));
    o["success"] = r.success;
    o["message"] = r.message;
    o["responseTimeMs"] = r.response_time_ms ? Json(*r.response_time_ms) : Json(nullptr);
    o["httpStatus"] = r.http_status ? Json(*r.http_status) : Json(nullptr);
    o["testedAt"] = r.tested_at;
    o["retryCount"] = r.retry_count;
    return o;
}

StreamCheckResult build_stream_check_result(const CheckOutcome& outcome, std::uint64_t elapsed_ms,
                                            std::uint64_t degraded_threshold_ms) {
    StreamCheckResult r;
    if (outcome.http_status) {
        r.status = elapsed_ms > degraded_threshold_ms ? HealthStatus::Degraded : HealthStatus::Operational;
        r.success = true;
        r.message = "Reachable";
        r.http_status = outcome.http_status;
    } else {
        r.status = HealthStatus::Failed;
        r.success = false;
        r.message = outcome.failure;
    }
    r.response_time_ms = elapsed_ms;
    r.tested_at =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    r.retry_count = 0;
    return r;
}

bool is_retryable_check_error(std::string_view text) {
    std::string lower = network::ascii_lower(text);
    return lower.find("timeout") != std::string::npos || lower.find("abort") != std::string::npos ||
           lower.find("timed out") != std::string::npos;
}

std::string describe_request_error(const network::TransportError& error) {
    if (error.is_timeout()) return "Request timeout";
    if (error.is_connect()) return fmt::format("Connection failed: {}", error.message);
    return error.message;
}

Result<std::string> resolve_reachability_target(std::string_view app, const ProviderView& p) {
    if (p.category == "official") return official_provider();
    using Shape = clients::ReachabilityShape;
    Shape shape = Shape::None;
    for (const clients::ClientModule* module : clients::all_client_modules())
        if (module->key() == app) shape = clients::provider_live_of(module->app()).reachability_shape();
    const Json& s = p.settings_config;
    switch (shape) {
    case Shape::AnthropicEnv:
        return first_string(s, {"/env/ANTHROPIC_BASE_URL"});
    case Shape::CodexConfig:
        return codex_target(s);
    case Shape::GeminiEnv:
        return first_string(s, {"/env/GOOGLE_GEMINI_BASE_URL"});
    case Shape::OpencodeOptions:
        return opencode_target(p);
    case Shape::BaseUrlMember:
        if (auto b = non_blank_string(s, "/baseUrl")) return *b;
        return app_error_localized("openclaw_base_url_missing", "OpenClaw 供应商缺少 baseUrl",
                                   "OpenClaw provider is missing `baseUrl`");
    case Shape::SnakeBaseUrl:
        if (auto b = non_blank_string(s, "/base_url")) return *b;
        return app_error_localized("hermes_base_url_missing", "Hermes 供应商缺少 base_url",
                                   "Hermes provider is missing `base_url`");
    case Shape::PiModels:
        return pi_provider_request_url(s);
    case Shape::OptionsBaseUrl:
        return first_string(s, {"/options/baseURL", "/baseURL", "/baseUrl"});
    case Shape::GeminiEnvOrGoogle: {
        auto b = first_string(s, {"/env/GOOGLE_GEMINI_BASE_URL"});
        if (b) return b;
        return network::vendor_endpoints().google_api_base;
    }
    case Shape::CopilotProvider: {
        const Json* provider = at_pointer(s, "/provider");
        if (!provider || !provider->is_object()) return official_provider();
        if (auto b = non_blank_string(s, "/provider/baseUrl")) return *b;
        return AppError::message("The bring-your-own-model endpoint (provider.baseUrl) is empty");
    }
    case Shape::GrokConfig: {
        const Json* config = at_pointer(s, "/config");
        if (config && config->is_string())
            if (auto b = read_grokbuild_entry_base_url(config->get_ref<const std::string&>())) return *b;
        return missing_base_url();
    }
    case Shape::OmpEntry:
        return get_omp_provider_base_url(s);
    case Shape::None:
        break;
    }
    return AppError::message(fmt::format("No reachability-check target rule for app `{}`", app));
}

Result<std::string> resolve_reachability_endpoint(AppType app, const Provider& provider) {
    ProviderView view{provider.id, provider.category.value_or(std::string()), provider.settingsConfig,
                      provider.meta ? provider.meta->to_json() : Json::object()};
    return resolve_reachability_target(app_type_as_str(app), view);
}

Result<StreamCheckResult> run_stream_check(const std::function<Result<std::string>()>& target_of,
                                           const std::optional<std::string>& user_agent,
                                           const StreamCheckSettings& settings) {
    using Clock = std::chrono::steady_clock;
    for (std::uint32_t attempt = 0;; ++attempt) {
        const auto start = Clock::now();
        std::string target = TRY(target_of());
        auto client = TRY(network::build_http_client_for_url(target));

        CheckOutcome outcome;
        std::string_view trimmed = trim_ascii_ws(target);
        if (trimmed.empty()) {
            outcome.failure = "base_url 为空";
        } else {
            network::HttpRequest request;
            request.url = std::string(trimmed);
            request.headers = {{"accept", "*/*"}, {"accept-encoding", "identity"}};
            if (user_agent) request.headers.emplace_back("user-agent", *user_agent);
            request.timeout = settings.request_timeout;
            request.body_mode = network::BodyMode::HeadersOnly;
            auto response = client.send(request);
            if (response)
                outcome.http_status = response->status;
            else
                outcome.failure = describe_request_error(response.error());
        }
        auto elapsed = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        auto record = build_stream_check_result(outcome, elapsed, settings.degraded_threshold_ms);
        record.retry_count = attempt;
        if (!outcome.http_status && is_retryable_check_error(outcome.failure) && attempt < settings.max_retries)
            continue;
        return record;
    }
}

bool is_copilot_backed_provider(const ProviderView& provider) {
    if (auto type = non_blank_string(provider.meta, "/providerType"); type == "github_copilot") return true;
    const Json* base = at_pointer(provider.settings_config, "/env/ANTHROPIC_BASE_URL");
    return base && base->is_string() &&
           base->get_ref<const std::string&>().find(network::vendor_endpoints().copilot_api_domain) !=
               std::string::npos;
}

std::optional<std::string> provider_custom_user_agent(const ProviderView& provider) {
    auto ua = non_blank_string(provider.meta, "/customUserAgent");
    if (!ua || network::check_header_value(*ua)) return std::nullopt;
    return ua;
}

Result<StreamCheckResult> stream_check_provider(StreamCheckSources& sources, AppType app, std::string_view provider_id,
                                                const StreamCheckSettings& settings) {
    auto found = TRY(sources.find_provider(app, provider_id));
    if (!found) return AppError::message(fmt::format("供应商 {} 不存在", provider_id));
    const ProviderView provider = std::move(*found);
    std::optional<std::string> override_target;
    const Json* full = at_pointer(provider.meta, "/isFullUrl");
    bool is_full_url = full && full->is_boolean() && full->get<bool>();
    if (is_copilot_backed_provider(provider) && !is_full_url) override_target = sources.copilot_api_endpoint(provider);
    const std::string app_key(app_type_as_str(app));
    return run_stream_check(
        [&]() -> Result<std::string> {
            if (override_target) return *override_target;
            return resolve_reachability_target(app_key, provider);
        },
        provider_custom_user_agent(provider), settings);
}

} // namespace quvix::services::stream_check
