#include "services/provider/usage/script_runner.h"

#include <atomic>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "clients/shared/vendor_http.h"
#include "config/test_mode.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "network/http_client.h"
#include "network/reply_text.h"
#include "network/shared_client.h"
#include "network/url.h"
#include "services/provider/usage/credentials.h"
#include "services/provider/usage/script_engine.h"
#include "settings/store.h"

namespace quvix::services::provider::usage {

using clients::shared::redact_secret;

namespace {

// A reply the script's 16 MiB could not parse is not worth downloading: the cap stops a
// runaway vendor early, and with at most kUsageScriptsAtOnce runs the replies held at once
// stay bounded. Usage replies are a few kilobytes.
constexpr std::uint64_t kUsageReplyMaxBytes = 4ull * 1024 * 1024;
constexpr std::size_t kHttpErrorBodyShown = 200;

// The request a script declares.
struct RequestConfig {
    std::string url;
    std::string method;
    std::map<std::string, std::string> headers;
    std::optional<std::string> body;
};

const core::codec::RecordCodec<RequestConfig>& request_config_codec() {
    static const core::codec::RecordCodec<RequestConfig> c = [] {
        core::codec::RecordCodec<RequestConfig> rc("RequestConfig");
        rc.required("url", &RequestConfig::url)
            .required("method", &RequestConfig::method)
            .defaulted("headers", &RequestConfig::headers)
            // A script may give only [url, method]: the body defaults to none there too.
            .optional_defaulted("body", &RequestConfig::body);
        return rc;
    }();
    return c;
}

AppError usage_error(std::string_view key, std::string_view zh, std::string_view en, std::string_view detail) {
    return AppError::localized(key, fmt::format("{}{}", zh, detail), fmt::format("{}{}", en, detail));
}

AppError request_failed(std::string_view detail) {
    return usage_error("usage_script.request_failed", "请求失败: ", "Request failed: ", detail);
}

// An HTTP method is a token (RFC 9110): visible ASCII without separators.
bool is_method_token(std::string_view method) {
    if (method.empty()) return false;
    static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
    return std::all_of(method.begin(), method.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kExtra.find(c) != std::string_view::npos;
    });
}

// The reply as text, by the charset its content type names; UTF-8 when none or unknown.
// Bytes that do not decode become U+FFFD, as a browser would show them.
std::string decode_reply_text(const network::HttpResponse& response) {
    return network::decode_reply_text(response.header("Content-Type"), response.body);
}

// "HTTP 500 Internal Server Error : " and at most 200 bytes of the body, cut on a
// character boundary.
std::string http_error_text(std::uint16_t status, const std::string& body) {
    std::string shown = body;
    if (shown.size() > kHttpErrorBodyShown) {
        std::size_t cut = kHttpErrorBodyShown;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
        shown.resize(cut);
        shown += "...";
    }
    return fmt::format("HTTP {} : {}", network::format_status(status), shown);
}

// Steps 3 to 13 of a run: the rows, or the error that ended the run.
Result<std::vector<UsageData>> run_usage_script_steps(const UsageScriptRequest& input) {
    const bool custom = input.template_type && *input.template_type == "custom";
    const std::string code =
        render_usage_script_template(input.code, input.api_key, input.base_url, input.access_token, input.user_id);
    if (!custom && !input.base_url.empty()) TRY_VOID(validate_usage_script_base_url(input.base_url));

    std::string request_json;
    {
        UsageScriptRuntime runtime = TRY(create_usage_script_runtime());
        request_json = TRY(runtime.eval_usage_script_request(code));
    }
    auto config = core::codec::read_record_from_text(request_json, request_config_codec());
    if (!config)
        return usage_error("usage_script.request_format_invalid",
                           "request 配置格式错误: ", "Invalid request config format: ", config.error().text());
    TRY_VOID(validate_usage_script_request_url(config->url, input.base_url, custom));

    if (!is_method_token(config->method))
        return usage_error("usage_script.invalid_http_method",
                           "不支持的 HTTP 方法: ", "Unsupported HTTP method: ", config->method);
    network::HttpRequest http;
    http.method = config->method;
    http.url = config->url;
    http.timeout = std::chrono::seconds(usage_script_request_timeout_secs(input.timeout_secs));
    http.max_body_bytes = kUsageReplyMaxBytes;
    // The request carries the provider's key in headers the script chose; a redirect could
    // take them to a host the same-origin check never saw. The reply to the checked URL is
    // what the script gets.
    http.redirects = network::RedirectPolicy::Never;
    for (const auto& [name, value] : config->headers) {
        if (auto bad = network::check_header_name(name)) return request_failed(*bad);
        if (auto bad = network::check_header_value(value)) return request_failed(*bad);
        http.headers.emplace_back(name, value);
    }
    http.body = config->body;

    // A test run of the program keeps every request on this machine.
    if (config::test_no_outside_requests() && !network::is_loopback_url(http.url))
        return request_failed(fmt::format("requests past loopback are turned off in this test run ({})",
                                          redact_secret(http.url, input.api_key)));
    // The head and the body are watched apart: a reply that broke off after its head is a
    // failure to read, not a failure to send.
    std::optional<network::HttpResponse> response;
    std::string body;
    network::StreamHandler handler;
    handler.on_head = [&](const network::HttpResponse& head) {
        response = head;
        return true;
    };
    handler.on_data = [&](std::string_view chunk) {
        body.append(chunk);
        return true;
    };
    auto sent = network::get_shared_http_client().send_streaming(http, handler);
    if (!sent && !response) return request_failed(sent.error().message);
    if (!sent)
        return usage_error("usage_script.read_response_failed",
                           "读取响应失败: ", "Failed to read response: ", sent.error().message);
    response->body = std::move(body);
    const std::string reply = decode_reply_text(*response);
    if (response->status < 200 || response->status > 299) {
        // The error is shown, cached and announced: a vendor quoting the key must not carry it there.
        const std::string text = http_error_text(response->status, redact_secret(reply, input.api_key));
        return AppError::localized("usage_script.http_error", text, text);
    }

    Json value;
    {
        UsageScriptRuntime runtime = TRY(create_usage_script_runtime());
        value = TRY(runtime.run_usage_script_extractor(code, reply));
    }
    TRY_VOID(validate_usage_script_result(value));

    std::vector<UsageData> rows;
    auto add_row = [&](const Json& v) -> Result<void> {
        auto row = usage_data_from_json(v);
        if (!row)
            return usage_error("usage_script.data_format_error",
                               "数据格式错误: ", "Data format error: ", row.error().message);
        rows.push_back(std::move(*row));
        return ok();
    };
    if (value.is_array()) {
        for (const auto& v : value) TRY_VOID(add_row(v));
    } else {
        TRY_VOID(add_row(value));
    }
    return rows;
}

bool english_interface(const std::optional<std::string>& language) {
    static constexpr std::array<std::string_view, 4> kEnglish = {"en", "tr", "ko", "ru"};
    const std::string lang = language.value_or("zh");
    return std::find(kEnglish.begin(), kEnglish.end(), lang) != kEnglish.end();
}

} // namespace

std::uint64_t usage_script_request_timeout_secs(std::uint64_t timeout_secs) {
    return std::clamp<std::uint64_t>(timeout_secs, 2, 30);
}

AppError provider_not_found_error(std::string_view provider_id) {
    return usage_error("provider.not_found", "供应商不存在: ", "Provider not found: ", provider_id);
}

namespace {
std::atomic<int> g_usage_scripts_running{0};
} // namespace

std::optional<UsageScriptSlot> UsageScriptSlot::try_take() {
    int running = g_usage_scripts_running.load();
    do {
        if (running >= kUsageScriptsAtOnce) return std::nullopt;
    } while (!g_usage_scripts_running.compare_exchange_weak(running, running + 1));
    return UsageScriptSlot();
}

UsageScriptSlot::~UsageScriptSlot() {
    if (m_held) g_usage_scripts_running.fetch_sub(1);
}

Result<UsageQueryResult> execute_usage_script(const UsageScriptRequest& request) {
    auto slot = UsageScriptSlot::try_take();
    auto rows =
        slot ? run_usage_script_steps(request)
             : Result<std::vector<UsageData>>(std::unexpected(AppError::localized(
                   "usage_script.too_many_running",
                   fmt::format("已有 {} 个用量脚本在运行，请稍后再试", kUsageScriptsAtOnce),
                   fmt::format("{} usage scripts are already running; try again shortly", kUsageScriptsAtOnce))));
    if (rows) return UsageQueryResult::rows(std::move(*rows));
    const AppError& e = rows.error();
    // Failures to reach or read the vendor, and rows that do not fit, are the caller's to
    // judge; everything else the script got wrong is reported to the user as a result.
    if (e.kind() == AppError::Kind::Localized &&
        (e.key() == "usage_script.request_failed" || e.key() == "usage_script.read_response_failed" ||
         e.key() == "usage_script.data_format_error"))
        return std::unexpected(e);
    std::string message;
    if (e.kind() == AppError::Kind::Localized)
        message = english_interface(settings::read_settings_snapshot().language) ? e.english() : e.text();
    else
        message = e.display();
    return UsageQueryResult::failure(std::move(message));
}

Result<UsageQueryResult> run_provider_usage_script(AppType app, const Provider* found, std::string_view provider_id) {
    if (!found) return provider_not_found_error(provider_id);
    const Provider& provider = *found;
    if (!provider.meta || !provider.meta->usage_script)
        return AppError::localized("provider.usage.script.missing", "未配置用量查询脚本",
                                   "Usage script is not configured");
    const UsageScript& script = *provider.meta->usage_script;
    if (!script.enabled)
        return AppError::localized("provider.usage.disabled", "用量查询未启用", "Usage query is disabled");
    const UsageCredentials credentials = resolve_usage_script_credentials(app, provider, script.apiKey, script.baseUrl);
    UsageScriptRequest request;
    request.code = script.code;
    request.timeout_secs = script.timeout.value_or(kDefaultUsageScriptTimeoutSecs);
    request.api_key = credentials.api_key;
    request.base_url = credentials.base_url;
    request.access_token = script.accessToken;
    request.user_id = script.userId;
    request.template_type = script.templateType;
    return execute_usage_script(request);
}

} // namespace quvix::services::provider::usage
