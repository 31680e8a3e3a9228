#include "services/stream_check.h"

#include <fmt/format.h>

#include "clients/registry.h"
#include "clients/shared/reachability.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "network/shared_client.h"
#include "network/url.h"

namespace quvix::services::stream_check {

namespace {

const core::codec::EnumCodec<HealthStatus>& health_status_codec() {
    static const core::codec::EnumCodec<HealthStatus> c({
        {HealthStatus::Operational, "operational", {}},
        {HealthStatus::Degraded, "degraded", {}},
        {HealthStatus::Failed, "failed", {}},
    });
    return c;
}

// Only written: the page reads it as the check's answer.
const core::codec::RecordCodec<StreamCheckResult>& stream_check_result_codec() {
    static const core::codec::RecordCodec<StreamCheckResult> c = [] {
        using R = StreamCheckResult;
        core::codec::RecordCodec<R> r("StreamCheckResult");
        r.custom("status", core::codec::Presence::Required, nullptr,
                 [](const R& v) -> std::optional<Json> { return health_status_codec().write(v.status); })
            .required("success", &R::success)
            .required("message", &R::message)
            .optional("responseTimeMs", &R::response_time_ms)
            .optional("httpStatus", &R::http_status)
            .required("testedAt", &R::tested_at)
            .required("retryCount", &R::retry_count);
        return r;
    }();
    return c;
}

} // namespace

Json to_json(const StreamCheckResult& r) { return stream_check_result_codec().write(r); }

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

bool is_timeout_message(std::string_view text) {
    std::string lower = core::text::to_lower(text);
    return lower.find("timeout") != std::string::npos || lower.find("abort") != std::string::npos ||
           lower.find("timed out") != std::string::npos;
}

std::string describe_request_error(const network::TransportError& error) {
    if (error.is_timeout()) return "Request timeout";
    if (error.is_connect()) return fmt::format("Connection failed: {}", error.message);
    return error.message;
}

Result<std::string> resolve_reachability_target(std::string_view app, const ProviderView& p) {
    if (p.category == "official") return clients::shared::reachability_official_provider();
    // Each client reads the address from its own settings by its own rule.
    for (const clients::ClientModule* module : clients::all_client_modules())
        if (module->key() == app)
            return clients::provider_live_of(module->app()).reachability_target(p.settings_config, p.meta);
    return AppError::message(fmt::format("No reachability-check target rule for app `{}`", app));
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
        // Any white space: an address of blanks pasted from a page is no address either.
        std::string_view trimmed = core::text::trim_white_space(target);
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
        if (!outcome.http_status && is_timeout_message(outcome.failure) && attempt < settings.max_retries) continue;
        return record;
    }
}

bool is_copilot_backed_provider(const ProviderView& provider) {
    // The type as the page stores it, compared whole: a padded value names no known type.
    if (const Json* type = clients::shared::reachability_at(provider.meta, "/providerType");
        type && type->is_string() && type->get_ref<const std::string&>() == "github_copilot")
        return true;
    const Json* base = clients::shared::reachability_at(provider.settings_config, "/env/ANTHROPIC_BASE_URL");
    return base && base->is_string() &&
           base->get_ref<const std::string&>().find(network::vendor_endpoints().copilot_api_domain) !=
               std::string::npos;
}

std::optional<std::string> provider_custom_user_agent(const ProviderView& provider) {
    auto ua = clients::shared::reachability_non_blank(provider.meta, "/customUserAgent");
    if (!ua || network::check_header_value(*ua)) return std::nullopt;
    return ua;
}

Result<StreamCheckResult> stream_check_provider(StreamCheckSources& sources, AppType app, std::string_view provider_id,
                                                const StreamCheckSettings& settings) {
    auto found = TRY(sources.find_provider(app, provider_id));
    if (!found) return AppError::message(fmt::format("供应商 {} 不存在", provider_id));
    const ProviderView provider = std::move(*found);
    std::optional<std::string> override_target;
    const Json* full = clients::shared::reachability_at(provider.meta, "/isFullUrl");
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
