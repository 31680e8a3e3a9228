#pragma once
// The records of the usage dashboard and the filters of its queries, with their JSON forms.
// Costs travel as decimal texts with exactly six digits after the point; token counts as
// unsigned integers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "database/sqlite.h"

namespace quvix::database {

// The filters of every statistics query except the request-log page.
struct UsageStatsFilters {
    std::optional<std::int64_t> start_date; // Unix seconds, inclusive
    std::optional<std::int64_t> end_date;   // Unix seconds, inclusive
    std::optional<std::string> app_type;    // "claude" also selects "claude-desktop"
    std::optional<std::string> provider_name;
    std::optional<std::string> model;
};

// The filters of the request-log page.
struct LogFilters {
    std::optional<std::string> app_type;
    std::optional<std::string> provider_name;
    std::optional<std::string> model;
    std::optional<std::uint16_t> status_code;
    std::optional<std::int64_t> start_date;
    std::optional<std::int64_t> end_date;
};

struct UsageSummary {
    std::uint64_t total_requests = 0;
    std::string total_cost = "0.000000";
    std::uint64_t total_input_tokens = 0;
    std::uint64_t total_output_tokens = 0;
    std::uint64_t total_cache_creation_tokens = 0;
    std::uint64_t total_cache_read_tokens = 0;
    float success_rate = 0;
    std::uint64_t real_total_tokens = 0;
    double cache_hit_rate = 0;
};

struct AppUsageSummary {
    std::string app_type;
    UsageSummary summary;
};

struct UsageTrendPoint {
    std::string date; // RFC 3339 local start of the bucket
    std::uint64_t request_count = 0;
    std::string total_cost = "0.000000";
    std::uint64_t total_tokens = 0; // billed input + output
    std::uint64_t total_input_tokens = 0;
    std::uint64_t total_output_tokens = 0;
    std::uint64_t total_cache_creation_tokens = 0;
    std::uint64_t total_cache_read_tokens = 0;
};

// The output-speed sums and first-token medians shared by model and provider figures.
struct SpeedFigures {
    std::uint64_t speed_output_tokens = 0;
    std::uint64_t speed_generation_ms = 0;
    std::uint64_t est_speed_output_tokens = 0;
    std::uint64_t est_speed_duration_ms = 0;
    std::optional<std::uint64_t> first_token_median_ms;
    std::optional<std::uint64_t> est_first_token_median_ms;
};

struct ModelUsageStats {
    std::string model;
    std::uint64_t request_count = 0;
    std::uint64_t total_tokens = 0;
    std::string total_cost = "0.000000";
    std::string avg_cost_per_request = "0.000000";
    float success_rate = 0;
    SpeedFigures speed;
};

struct ProviderUsageStats {
    std::string provider_id;
    std::string app_type;
    std::string provider_name;
    std::uint64_t request_count = 0;
    std::uint64_t total_tokens = 0;
    std::string total_cost = "0.000000";
    float success_rate = 0;
    std::uint64_t avg_latency_ms = 0;
    SpeedFigures speed;
};

// One raw row of the request log.
struct RequestLogEntry {
    std::string request_id;
    std::string provider_id;
    std::optional<std::string> provider_name;
    std::string app_type;
    std::string model;
    std::optional<std::string> request_model;
    std::string cost_multiplier = "1";
    std::uint32_t input_tokens = 0, output_tokens = 0, cache_read_tokens = 0, cache_creation_tokens = 0;
    std::string input_cost_usd = "0", output_cost_usd = "0", cache_read_cost_usd = "0", cache_creation_cost_usd = "0",
                total_cost_usd = "0";
    bool is_streaming = false;
    std::uint64_t latency_ms = 0;
    std::optional<std::uint64_t> first_token_ms;
    std::optional<std::uint64_t> duration_ms;
    std::uint16_t status_code = 0;
    std::optional<std::string> error_message;
    std::int64_t created_at = 0;
    std::optional<std::string> data_source;
    std::optional<std::string> pricing_model;
    std::int64_t input_token_semantics = 0; // kept for cost recomputation, never serialised
};

struct RequestLogPage {
    std::vector<RequestLogEntry> data;
    std::uint32_t total = 0;
    std::uint32_t page = 0;
    std::uint32_t page_size = 0;
};

struct ProviderLimitStatus {
    std::string provider_id;
    std::string daily_usage = "0.000000";
    std::optional<std::string> daily_limit;
    bool daily_exceeded = false;
    std::string monthly_usage = "0.000000";
    std::optional<std::string> monthly_limit;
    bool monthly_exceeded = false;
};

// One origin of request-log rows ("proxy" or an importer's data source).
struct UsageDataSourceSummary {
    std::string data_source;
    std::uint32_t request_count = 0;
    std::string total_cost_usd = "0.000000";
};

Json to_json(const UsageSummary& v);
Json to_json(const AppUsageSummary& v);
Json to_json(const UsageTrendPoint& v);
Json to_json(const ModelUsageStats& v);
Json to_json(const ProviderUsageStats& v);
Json to_json(const RequestLogEntry& v);
Json to_json(const RequestLogPage& v);
Json to_json(const ProviderLimitStatus& v);
Json to_json(const UsageDataSourceSummary& v);

template <class T> Json to_json_array(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

// Reads one request-log row of the 26 columns request_id, provider_id, provider name,
// app_type, model, request_model, cost_multiplier, the four token counts, the five cost texts,
// is_streaming, latency_ms, first_token_ms, duration_ms, status_code, error_message,
// created_at, data_source, pricing_model, input_token_semantics. A NULL provider name is
// left absent, a NULL multiplier reads "1".
SqlResult<RequestLogEntry> read_request_log_row(const Statement& stmt);

// Reads the request-log filters: every key optional, null as absent, other keys skipped.
core::codec::ReadResult<LogFilters> read_log_filters(const Json& value);

// A 32-bit rate as a JSON number with the digits of its shortest 32-bit form (66.666664,
// not the 64-bit widening 66.66666412353516).
Json f32_json(float value);

} // namespace quvix::database
