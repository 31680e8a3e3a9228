#include "database/usage_records.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

namespace quvix::database {

namespace {

Json opt_u64_json(const std::optional<std::uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }

void write_speed(Json& out, const SpeedFigures& s) {
    out["speedOutputTokens"] = s.speed_output_tokens;
    out["speedGenerationMs"] = s.speed_generation_ms;
    out["estSpeedOutputTokens"] = s.est_speed_output_tokens;
    out["estSpeedDurationMs"] = s.est_speed_duration_ms;
    out["firstTokenMedianMs"] = opt_u64_json(s.first_token_median_ms);
    out["estFirstTokenMedianMs"] = opt_u64_json(s.est_first_token_median_ms);
}

const core::codec::RecordCodec<LogFilters>& log_filters_codec() {
    static const core::codec::RecordCodec<LogFilters> c = [] {
        using R = LogFilters;
        core::codec::RecordCodec<R> rc("LogFilters");
        rc.optional("appType", &R::app_type, core::codec::Omit::IfNone)
            .optional("providerName", &R::provider_name, core::codec::Omit::IfNone)
            .optional("model", &R::model, core::codec::Omit::IfNone)
            .optional("statusCode", &R::status_code, core::codec::Omit::IfNone)
            .optional("startDate", &R::start_date, core::codec::Omit::IfNone)
            .optional("endDate", &R::end_date, core::codec::Omit::IfNone);
        return rc;
    }();
    return c;
}

} // namespace

Json f32_json(float value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    if (res.ec != std::errc()) return Json(static_cast<double>(value));
    return Json(std::strtod(std::string(buf, res.ptr).c_str(), nullptr));
}

Json to_json(const UsageSummary& v) {
    Json out = Json::object();
    out["totalRequests"] = v.total_requests;
    out["totalCost"] = v.total_cost;
    out["totalInputTokens"] = v.total_input_tokens;
    out["totalOutputTokens"] = v.total_output_tokens;
    out["totalCacheCreationTokens"] = v.total_cache_creation_tokens;
    out["totalCacheReadTokens"] = v.total_cache_read_tokens;
    out["successRate"] = f32_json(v.success_rate);
    out["realTotalTokens"] = v.real_total_tokens;
    out["cacheHitRate"] = v.cache_hit_rate;
    return out;
}

Json to_json(const AppUsageSummary& v) {
    Json out = Json::object();
    out["appType"] = v.app_type;
    out["summary"] = to_json(v.summary);
    return out;
}

Json to_json(const UsageTrendPoint& v) {
    Json out = Json::object();
    out["date"] = v.date;
    out["requestCount"] = v.request_count;
    out["totalCost"] = v.total_cost;
    out["totalTokens"] = v.total_tokens;
    out["totalInputTokens"] = v.total_input_tokens;
    out["totalOutputTokens"] = v.total_output_tokens;
    out["totalCacheCreationTokens"] = v.total_cache_creation_tokens;
    out["totalCacheReadTokens"] = v.total_cache_read_tokens;
    return out;
}

Json to_json(const ModelUsageStats& v) {
    Json out = Json::object();
    out["model"] = v.model;
    out["requestCount"] = v.request_count;
    out["totalTokens"] = v.total_tokens;
    out["totalCost"] = v.total_cost;
    out["avgCostPerRequest"] = v.avg_cost_per_request;
    out["successRate"] = f32_json(v.success_rate);
    write_speed(out, v.speed);
    return out;
}

Json to_json(const ProviderUsageStats& v) {
    Json out = Json::object();
    out["providerId"] = v.provider_id;
    out["appType"] = v.app_type;
    out["providerName"] = v.provider_name;
    out["requestCount"] = v.request_count;
    out["totalTokens"] = v.total_tokens;
    out["totalCost"] = v.total_cost;
    out["successRate"] = f32_json(v.success_rate);
    out["avgLatencyMs"] = v.avg_latency_ms;
    write_speed(out, v.speed);
    return out;
}

Json to_json(const RequestLogEntry& v) {
    Json out = Json::object();
    out["requestId"] = v.request_id;
    out["providerId"] = v.provider_id;
    if (v.provider_name) out["providerName"] = *v.provider_name;
    out["appType"] = v.app_type;
    out["model"] = v.model;
    if (v.request_model) out["requestModel"] = *v.request_model;
    out["costMultiplier"] = v.cost_multiplier;
    out["inputTokens"] = v.input_tokens;
    out["outputTokens"] = v.output_tokens;
    out["cacheReadTokens"] = v.cache_read_tokens;
    out["cacheCreationTokens"] = v.cache_creation_tokens;
    out["inputCostUsd"] = v.input_cost_usd;
    out["outputCostUsd"] = v.output_cost_usd;
    out["cacheReadCostUsd"] = v.cache_read_cost_usd;
    out["cacheCreationCostUsd"] = v.cache_creation_cost_usd;
    out["totalCostUsd"] = v.total_cost_usd;
    out["isStreaming"] = v.is_streaming;
    out["latencyMs"] = v.latency_ms;
    out["firstTokenMs"] = opt_u64_json(v.first_token_ms);
    out["durationMs"] = opt_u64_json(v.duration_ms);
    out["statusCode"] = v.status_code;
    out["errorMessage"] = v.error_message ? Json(*v.error_message) : Json(nullptr);
    out["createdAt"] = v.created_at;
    if (v.data_source) out["dataSource"] = *v.data_source;
    if (v.pricing_model) out["pricingModel"] = *v.pricing_model;
    return out;
}

Json to_json(const RequestLogPage& v) {
    Json out = Json::object();
    out["data"] = to_json_array(v.data);
    out["total"] = v.total;
    out["page"] = v.page;
    out["pageSize"] = v.page_size;
    return out;
}

Json to_json(const ProviderLimitStatus& v) {
    Json out = Json::object();
    out["providerId"] = v.provider_id;
    out["dailyUsage"] = v.daily_usage;
    out["dailyLimit"] = v.daily_limit ? Json(*v.daily_limit) : Json(nullptr);
    out["dailyExceeded"] = v.daily_exceeded;
    out["monthlyUsage"] = v.monthly_usage;
    out["monthlyLimit"] = v.monthly_limit ? Json(*v.monthly_limit) : Json(nullptr);
    out["monthlyExceeded"] = v.monthly_exceeded;
    return out;
}

Json to_json(const UsageDataSourceSummary& v) {
    using R = UsageDataSourceSummary;
    static const core::codec::RecordCodec<R> codec = [] {
        core::codec::RecordCodec<R> c("UsageDataSourceSummary");
        c.required("dataSource", &R::data_source)
            .required("requestCount", &R::request_count)
            .required("totalCostUsd", &R::total_cost_usd);
        return c;
    }();
    return codec.write(v);
}

SqlResult<RequestLogEntry> read_request_log_row(const Statement& stmt) {
    RequestLogEntry e;
    // Counts outside their field's range are clamped rather than wrapped.
    const auto u32 = [](std::int64_t v) -> std::uint32_t {
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 0xFFFFFFFFLL));
    };
    const auto u64 = [](std::int64_t v) -> std::uint64_t { return v < 0 ? 0 : static_cast<std::uint64_t>(v); };
#define QUVIX_READ(var, expr)                                                                                          \
    auto var = (expr);                                                                                                 \
    if (!var) return std::unexpected(var.error());
    QUVIX_READ(id, stmt.text(0))
    QUVIX_READ(provider, stmt.text(1))
    QUVIX_READ(provider_name, stmt.optional_text(2))
    QUVIX_READ(app, stmt.text(3))
    QUVIX_READ(model, stmt.text(4))
    QUVIX_READ(request_model, stmt.optional_text(5))
    QUVIX_READ(multiplier, stmt.optional_text(6))
    QUVIX_READ(in, stmt.integer(7))
    QUVIX_READ(out, stmt.integer(8))
    QUVIX_READ(cr, stmt.integer(9))
    QUVIX_READ(cc, stmt.integer(10))
    QUVIX_READ(streaming, stmt.integer(16))
    QUVIX_READ(latency, stmt.integer(17))
    QUVIX_READ(first_token, stmt.optional_integer(18))
    QUVIX_READ(duration, stmt.optional_integer(19))
    QUVIX_READ(status, stmt.integer(20))
    QUVIX_READ(error_message, stmt.optional_text(21))
    QUVIX_READ(created, stmt.integer(22))
    QUVIX_READ(data_source, stmt.optional_text(23))
    QUVIX_READ(pricing_model, stmt.optional_text(24))
    QUVIX_READ(semantics, stmt.integer(25))
#undef QUVIX_READ
    e.request_id = std::move(*id);
    e.provider_id = std::move(*provider);
    e.provider_name = std::move(*provider_name);
    e.app_type = std::move(*app);
    e.model = std::move(*model);
    e.request_model = std::move(*request_model);
    e.cost_multiplier = multiplier->value_or("1");
    e.input_tokens = u32(*in);
    e.output_tokens = u32(*out);
    e.cache_read_tokens = u32(*cr);
    e.cache_creation_tokens = u32(*cc);
    // Cost columns are texts; a number stored there by an older writer reads as its text.
    e.input_cost_usd = stmt.text_or_empty(11);
    e.output_cost_usd = stmt.text_or_empty(12);
    e.cache_read_cost_usd = stmt.text_or_empty(13);
    e.cache_creation_cost_usd = stmt.text_or_empty(14);
    e.total_cost_usd = stmt.text_or_empty(15);
    e.is_streaming = *streaming != 0;
    e.latency_ms = u64(*latency);
    if (*first_token) e.first_token_ms = u64(**first_token);
    if (*duration) e.duration_ms = u64(**duration);
    e.status_code = static_cast<std::uint16_t>(std::clamp<std::int64_t>(*status, 0, 0xFFFF));
    e.error_message = std::move(*error_message);
    e.created_at = *created;
    e.data_source = std::move(*data_source);
    e.pricing_model = std::move(*pricing_model);
    e.input_token_semantics = *semantics;
    return e;
}

core::codec::ReadResult<LogFilters> read_log_filters(const Json& value) { return log_filters_codec().read(value); }

} // namespace quvix::database
