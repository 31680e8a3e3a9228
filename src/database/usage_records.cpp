/*
 * Converts the usage statistics records to JSON, reads log filters back from JSON, and builds a
 * request log entry from a SQLite row. Each record type has a codec, built on first use, that
 * binds JSON keys to struct fields; the to_json overloads just pick the codec for their argument's
 * type. Composite records call the codec of the record they contain, so a key changed in the inner
 * one changes in the outer one too. Row reading is separate from the codecs and goes by column
 * position.
 */
#include "database/usage_records.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

namespace quvix::database {

namespace {

using core::codec::Omit;
using core::codec::Presence;
using core::codec::RecordCodec;

// A 32-bit rate written with the digits of its shortest 32-bit form.
template <class R> auto rate_member(float R::*member) {
    // The member pointer is captured by value because the returned writer is kept in a codec long
    // after this call ends. Binding the float through f32_json avoids the extra digits that plain
    // widening to double would show.
    return [member](const R& r) -> std::optional<Json> { return f32_json(r.*member); };
}

// The output-speed figures are written inline among the model's or provider's own keys.
template <class R> void add_speed_fields(RecordCodec<R>& c) {
    // Both helpers take a pointer to a SpeedFigures field and reach it through r.speed, so a
    // record type can use this template only if it has a member of that name.
    const auto count = [](std::uint64_t SpeedFigures::*field) {
        return [field](const R& r) -> std::optional<Json> { return r.speed.*field; };
    };
    const auto median = [](std::optional<std::uint64_t> SpeedFigures::*field) {
        return [field](const R& r) -> std::optional<Json> {
            // The optional itself is handed to its codec, which decides how a missing median is
            // written.
            return core::codec::Codec<std::optional<std::uint64_t>>::write(r.speed.*field);
        };
    };
    // The four counts are required because a count has a value even when it is zero. The two
    // medians are optional because there may be no sample to take one from.
    c.custom("speedOutputTokens", Presence::Required, nullptr, count(&SpeedFigures::speed_output_tokens))
        .custom("speedGenerationMs", Presence::Required, nullptr, count(&SpeedFigures::speed_generation_ms))
        .custom("estSpeedOutputTokens", Presence::Required, nullptr, count(&SpeedFigures::est_speed_output_tokens))
        .custom("estSpeedDurationMs", Presence::Required, nullptr, count(&SpeedFigures::est_speed_duration_ms))
        .custom("firstTokenMedianMs", Presence::Optional, nullptr, median(&SpeedFigures::first_token_median_ms))
        .custom("estFirstTokenMedianMs", Presence::Optional, nullptr, median(&SpeedFigures::est_first_token_median_ms));
}

const RecordCodec<UsageSummary>& usage_summary_codec() {
    // A function-local static is initialized once, even when several threads arrive together, and
    // the lambda lets the codec be assembled by chained calls yet stored as const. The returned
    // reference stays valid for the rest of the program's normal run. The other codecs below
    // follow the same pattern.
    static const RecordCodec<UsageSummary> c = [] {
        using R = UsageSummary;
        RecordCodec<R> rc("UsageSummary");
        // The string is the JSON key and the member pointer is the source of its value. Renaming a
        // C++ field therefore leaves the JSON unchanged, while editing a string changes what
        // readers of the JSON must look for.
        rc.required("totalRequests", &R::total_requests)
            .required("totalCost", &R::total_cost)
            .required("totalInputTokens", &R::total_input_tokens)
            .required("totalOutputTokens", &R::total_output_tokens)
            .required("totalCacheCreationTokens", &R::total_cache_creation_tokens)
            .required("totalCacheReadTokens", &R::total_cache_read_tokens)
            .custom("successRate", Presence::Required, nullptr, rate_member(&R::success_rate))
            .required("realTotalTokens", &R::real_total_tokens)
            .required("cacheHitRate", &R::cache_hit_rate);
        return rc;
    }();
    return c;
}

const RecordCodec<AppUsageSummary>& app_usage_summary_codec() {
    static const RecordCodec<AppUsageSummary> c = [] {
        using R = AppUsageSummary;
        RecordCodec<R> rc("AppUsageSummary");
        // The totals go into a nested "summary" object written by the summary codec, not flattened
        // beside "appType" as the speed figures are in the model and provider records.
        rc.required("appType", &R::app_type)
            .custom("summary", Presence::Required, nullptr,
                    [](const R& r) -> std::optional<Json> { return usage_summary_codec().write(r.summary); });
        return rc;
    }();
    return c;
}

const RecordCodec<UsageTrendPoint>& trend_point_codec() {
    static const RecordCodec<UsageTrendPoint> c = [] {
        using R = UsageTrendPoint;
        RecordCodec<R> rc("UsageTrendPoint");
        rc.required("date", &R::date)
            .required("requestCount", &R::request_count)
            .required("totalCost", &R::total_cost)
            .required("totalTokens", &R::total_tokens)
            .required("totalInputTokens", &R::total_input_tokens)
            .required("totalOutputTokens", &R::total_output_tokens)
            .required("totalCacheCreationTokens", &R::total_cache_creation_tokens)
            .required("totalCacheReadTokens", &R::total_cache_read_tokens);
        return rc;
    }();
    return c;
}

const RecordCodec<ModelUsageStats>& model_stats_codec() {
    static const RecordCodec<ModelUsageStats> c = [] {
        using R = ModelUsageStats;
        // The record name given to the codec is not the C++ type name here. The same holds for the
        // provider, request log entry and page codecs, so search for both names when tracing a
        // record.
        RecordCodec<R> rc("ModelStats");
        rc.required("model", &R::model)
            .required("requestCount", &R::request_count)
            .required("totalTokens", &R::total_tokens)
            .required("totalCost", &R::total_cost)
            .required("avgCostPerRequest", &R::avg_cost_per_request)
            .custom("successRate", Presence::Required, nullptr, rate_member(&R::success_rate));
        // This registers the speed keys on rc in place, so it has to run before rc is returned and
        // becomes const.
        add_speed_fields(rc);
        return rc;
    }();
    return c;
}

const RecordCodec<ProviderUsageStats>& provider_stats_codec() {
    static const RecordCodec<ProviderUsageStats> c = [] {
        using R = ProviderUsageStats;
        RecordCodec<R> rc("ProviderStats");
        rc.required("providerId", &R::provider_id)
            .required("appType", &R::app_type)
            .required("providerName", &R::provider_name)
            .required("requestCount", &R::request_count)
            .required("totalTokens", &R::total_tokens)
            .required("totalCost", &R::total_cost)
            .custom("successRate", Presence::Required, nullptr, rate_member(&R::success_rate))
            .required("avgLatencyMs", &R::avg_latency_ms);
        // The template parameter is deduced from rc, so the same six keys are bound to this
        // record's own speed member.
        add_speed_fields(rc);
        return rc;
    }();
    return c;
}

const RecordCodec<RequestLogEntry>& request_log_entry_codec() {
    static const RecordCodec<RequestLogEntry> c = [] {
        using R = RequestLogEntry;
        // Fields marked Omit::IfNone lose their key when empty; firstTokenMs, durationMs and
        // errorMessage do not ask for that. A new stored field that should reach the JSON needs an
        // entry here, a read in read_request_log_row and a column in the SELECT that feeds it.
        RecordCodec<R> rc("RequestLogDetail");
        // The input-token semantics stay out: they only steer a cost recomputation.
        rc.required("requestId", &R::request_id)
            .required("providerId", &R::provider_id)
            .optional("providerName", &R::provider_name, Omit::IfNone)
            .required("appType", &R::app_type)
            .required("model", &R::model)
            .optional("requestModel", &R::request_model, Omit::IfNone)
            .required("costMultiplier", &R::cost_multiplier)
            .required("inputTokens", &R::input_tokens)
            .required("outputTokens", &R::output_tokens)
            .required("cacheReadTokens", &R::cache_read_tokens)
            .required("cacheCreationTokens", &R::cache_creation_tokens)
            .required("inputCostUsd", &R::input_cost_usd)
            .required("outputCostUsd", &R::output_cost_usd)
            .required("cacheReadCostUsd", &R::cache_read_cost_usd)
            .required("cacheCreationCostUsd", &R::cache_creation_cost_usd)
            .required("totalCostUsd", &R::total_cost_usd)
            .required("isStreaming", &R::is_streaming)
            .required("latencyMs", &R::latency_ms)
            .optional("firstTokenMs", &R::first_token_ms)
            .optional("durationMs", &R::duration_ms)
            .required("statusCode", &R::status_code)
            .optional("errorMessage", &R::error_message)
            .required("createdAt", &R::created_at)
            .optional("dataSource", &R::data_source, Omit::IfNone)
            .optional("pricingModel", &R::pricing_model, Omit::IfNone);
        return rc;
    }();
    return c;
}

const RecordCodec<RequestLogPage>& request_log_page_codec() {
    static const RecordCodec<RequestLogPage> c = [] {
        using R = RequestLogPage;
        RecordCodec<R> rc("PaginatedLogs");
        // The total is written as the caller set it and is not derived from the rows, so it can
        // exceed the number of rows on this page.
        rc.custom("data", Presence::Required, nullptr,
                  [](const R& r) -> std::optional<Json> {
                      // Starting from an explicit array makes an empty page come out as [] and not
                      // as null.
                      Json rows = Json::array();
                      for (const auto& row : r.data) rows.push_back(request_log_entry_codec().write(row));
                      return rows;
                  })
            .required("total", &R::total)
            .required("page", &R::page)
            .required("pageSize", &R::page_size);
        return rc;
    }();
    return c;
}

const RecordCodec<ProviderLimitStatus>& provider_limit_status_codec() {
    static const RecordCodec<ProviderLimitStatus> c = [] {
        using R = ProviderLimitStatus;
        RecordCodec<R> rc("ProviderLimitStatus");
        // The exceeded flags are copied from the record, not worked out here from usage and limit.
        // Whoever fills the record has to keep them consistent, including when a limit is absent.
        rc.required("providerId", &R::provider_id)
            .required("dailyUsage", &R::daily_usage)
            .optional("dailyLimit", &R::daily_limit)
            .required("dailyExceeded", &R::daily_exceeded)
            .required("monthlyUsage", &R::monthly_usage)
            .optional("monthlyLimit", &R::monthly_limit)
            .required("monthlyExceeded", &R::monthly_exceeded);
        return rc;
    }();
    return c;
}

const RecordCodec<UsageDataSourceSummary>& data_source_summary_codec() {
    static const RecordCodec<UsageDataSourceSummary> c = [] {
        using R = UsageDataSourceSummary;
        RecordCodec<R> rc("UsageDataSourceSummary");
        // These three fields are all required, so a source is written with its count and cost even
        // when both are zero.
        rc.required("dataSource", &R::data_source)
            .required("requestCount", &R::request_count)
            .required("totalCostUsd", &R::total_cost_usd);
        return rc;
    }();
    return c;
}

const RecordCodec<LogFilters>& log_filters_codec() {
    static const RecordCodec<LogFilters> c = [] {
        using R = LogFilters;
        RecordCodec<R> rc("LogFilters");
        // This is the one codec here that is used for reading. Each field is optional, so an
        // object that sets none of them is accepted as a request without filters.
        rc.optional("appType", &R::app_type, Omit::IfNone)
            .optional("providerName", &R::provider_name, Omit::IfNone)
            .optional("model", &R::model, Omit::IfNone)
            .optional("statusCode", &R::status_code, Omit::IfNone)
            .optional("startDate", &R::start_date, Omit::IfNone)
            .optional("endDate", &R::end_date, Omit::IfNone);
        return rc;
    }();
    return c;
}

} // namespace

// Widening 0.1f straight to double would give 0.10000000149011612 in the JSON. Printing the float
// in its shortest form gives "0.1", and parsing that as a double gives the value that prints as
// 0.1 again.
Json f32_json(float value) {
    // The shortest form of a float, even one such as -1.1754944e-38, needs far fewer than 64
    // characters, so the fallback below is not expected to run. If it did, the value would still
    // be written, only with the widened digits.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    if (res.ec != std::errc()) return Json(static_cast<double>(value));
    // to_chars writes no terminating zero, which strtod needs, so the characters up to res.ptr are
    // first copied into a string.
    return Json(std::strtod(std::string(buf, res.ptr).c_str(), nullptr));
}

// Each overload returns a new Json value and leaves its argument untouched. A new record type
// needs its own codec and one more line here.
Json to_json(const UsageSummary& v) { return usage_summary_codec().write(v); }
Json to_json(const AppUsageSummary& v) { return app_usage_summary_codec().write(v); }
Json to_json(const UsageTrendPoint& v) { return trend_point_codec().write(v); }
Json to_json(const ModelUsageStats& v) { return model_stats_codec().write(v); }
Json to_json(const ProviderUsageStats& v) { return provider_stats_codec().write(v); }
Json to_json(const RequestLogEntry& v) { return request_log_entry_codec().write(v); }
Json to_json(const RequestLogPage& v) { return request_log_page_codec().write(v); }
Json to_json(const ProviderLimitStatus& v) { return provider_limit_status_codec().write(v); }
Json to_json(const UsageDataSourceSummary& v) { return data_source_summary_codec().write(v); }

// The statement must already stand on a row. Columns are taken by position, 0 to 25, so any query
// read through this function must select them in the order used by the cost backfill query.
// Fallible reads come first, and the first one that fails ends the function with its error; the
// entry is filled only after they have all succeeded.
SqlResult<RequestLogEntry> read_request_log_row(const Statement& stmt) {
    RequestLogEntry e;
    // Counts outside their field's range are clamped rather than wrapped.
    const auto u32 = [](std::int64_t v) -> std::uint32_t {
        // Clamping happens in 64 bits before the cast: -5 becomes 0 and 5000000000 becomes
        // 4294967295. Casting first would turn -5 into 4294967291, a huge token count.
        return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 0xFFFFFFFFLL));
    };
    // Without the sign test, -1 would become 18446744073709551615. There is no upper bound to
    // check, since a non-negative signed 64-bit value always fits.
    const auto u64 = [](std::int64_t v) -> std::uint64_t { return v < 0 ? 0 : static_cast<std::uint64_t>(v); };
// The macro declares var in the surrounding scope and may return from the function, so it cannot
// be wrapped in a block of its own. It expands to several statements and must not be the body of
// an unbraced if. Each variable is the result wrapper, which is why the assignments further down
// dereference it.
#define QUVIX_READ(var, expr)                                                                                          \
    auto var = (expr);                                                                                                 \
    if (!var) return std::unexpected(var.error());
    // The indexes jump from 10 to 16 because the five cost columns between them are read later, by
    // a call that has no error to check.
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
    // One dereference removes the result wrapper and leaves the optional, so a NULL name stays
    // empty and does not become an empty string.
    e.provider_name = std::move(*provider_name);
    e.app_type = std::move(*app);
    e.model = std::move(*model);
    e.request_model = std::move(*request_model);
    // A NULL multiplier reads as "1", the factor that leaves a cost unchanged. It stays text, like
    // the costs.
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
    // SQLite has no separate boolean type, so any non-zero integer counts as streaming.
    e.is_streaming = *streaming != 0;
    e.latency_ms = u64(*latency);
    // The first dereference passes the result wrapper, already checked above, and tests the
    // optional inside. A NULL column leaves the field unset, which keeps "not measured" apart from
    // a real 0 ms.
    if (*first_token) e.first_token_ms = u64(**first_token);
    if (*duration) e.duration_ms = u64(**duration);
    // The status is limited to 16 bits in the same way: 70000 is stored as 65535 and not wrapped
    // to 4464.
    e.status_code = static_cast<std::uint16_t>(std::clamp<std::int64_t>(*status, 0, 0xFFFF));
    e.error_message = std::move(*error_message);
    // The timestamp stays signed and unclamped, so a value before 1970 passes through unchanged.
    e.created_at = *created;
    e.data_source = std::move(*data_source);
    e.pricing_model = std::move(*pricing_model);
    // This value is not part of the JSON, so a consumer has to take it from the entry itself.
    e.input_token_semantics = *semantics;
    return e;
}

// The codec's result is returned as it is, so a rejected value reaches the caller as a read error
// and not as a default set of filters.
core::codec::ReadResult<LogFilters> read_log_filters(const Json& value) { return log_filters_codec().read(value); }

} // namespace quvix::database
