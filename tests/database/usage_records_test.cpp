/*
 * Serialises each usage record with to_json and compares the dump with a complete literal, so a
 * renamed key, a changed order or a null that becomes a missing key fails the test. The checks go
 * from a log entry through a page of entries, the model and provider statistics and a trend point
 * to the summary of one app. The log entry is built sparse first, then copied and filled, and one
 * set of speed figures serves both statistics records.
 */
#include "database/usage_records.h"

#include <gtest/gtest.h>

namespace quvix::database {
namespace {

// The page reads these records by key: their keys, order, nulls and left-out keys are its
// contract.
TEST(UsageRecords, RecordsKeepTheKeysOrderAndNullsThePageReads) {
    // Unset fields come out in two ways: firstTokenMs, durationMs and errorMessage stay as null,
    // while providerName, requestModel, dataSource and pricingModel lose their keys. Unset costs
    // print as the string "0" and the multiplier as "1".
    RequestLogEntry bare;
    bare.request_id = "r1";
    bare.provider_id = "p";
    bare.app_type = "codex";
    bare.model = "m";
    bare.total_cost_usd = "0.500000";
    bare.status_code = 200;
    bare.created_at = 1700000000;
    bare.input_token_semantics = 2; // never written
    EXPECT_EQ(to_json(bare).dump(),
              R"({"requestId":"r1","providerId":"p","appType":"codex","model":"m","costMultiplier":"1",)"
              R"("inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheCreationTokens":0,)"
              R"("inputCostUsd":"0","outputCostUsd":"0","cacheReadCostUsd":"0","cacheCreationCostUsd":"0",)"
              R"("totalCostUsd":"0.500000","isStreaming":false,"latencyMs":0,"firstTokenMs":null,)"
              R"("durationMs":null,"statusCode":200,"errorMessage":null,"createdAt":1700000000})");

    RequestLogEntry full = bare;
    full.provider_name = "Name";
    full.request_model = "asked";
    // The largest unsigned 32-bit value; passing through a signed 32-bit integer would turn it
    // into -1.
    full.input_tokens = 4294967295u;
    full.is_streaming = true;
    full.first_token_ms = 12;
    full.duration_ms = 34;
    full.error_message = "boom";
    full.data_source = "codex_session";
    full.pricing_model = "priced";
    // The total of 7 stands beside a single row, so it cannot be taken from the length of the
    // data.
    const Json page = to_json(RequestLogPage{{full}, 7, 1, 20});
    EXPECT_EQ(page.dump(),
              R"({"data":[{"requestId":"r1","providerId":"p","providerName":"Name","appType":"codex","model":"m",)"
              R"("requestModel":"asked","costMultiplier":"1","inputTokens":4294967295,"outputTokens":0,)"
              R"("cacheReadTokens":0,"cacheCreationTokens":0,"inputCostUsd":"0","outputCostUsd":"0",)"
              R"("cacheReadCostUsd":"0","cacheCreationCostUsd":"0","totalCostUsd":"0.500000","isStreaming":true,)"
              R"("latencyMs":0,"firstTokenMs":12,"durationMs":34,"statusCode":200,"errorMessage":"boom",)"
              R"("createdAt":1700000000,"dataSource":"codex_session","pricingModel":"priced"}],)"
              R"("total":7,"page":1,"pageSize":20})");

    // The figures are written flat into the record that holds them, not as a nested object, and
    // the missing estimated median stays as null.
    SpeedFigures speed{10, 20, 30, 40, 5, std::nullopt};
    // The rate is a float and must print with float digits, 66.66667; widened to double first, it
    // would show a longer tail.
    ModelUsageStats model{"m", 3, 9, "1.000000", "0.333333", 2.0f / 3.0f * 100.0f, speed};
    EXPECT_EQ(to_json(model).dump(), R"({"model":"m","requestCount":3,"totalTokens":9,"totalCost":"1.000000",)"
                                     R"("avgCostPerRequest":"0.333333","successRate":66.66667,"speedOutputTokens":10,)"
                                     R"("speedGenerationMs":20,"estSpeedOutputTokens":30,"estSpeedDurationMs":40,)"
                                     R"("firstTokenMedianMs":5,"estFirstTokenMedianMs":null})");
    ProviderUsageStats provider{"p", "claude", "P", 3, 9, "1.000000", 100.0f, 250, speed};
    EXPECT_EQ(to_json(provider).dump(),
              R"({"providerId":"p","appType":"claude","providerName":"P","requestCount":3,"totalTokens":9,)"
              R"("totalCost":"1.000000","successRate":100.0,"avgLatencyMs":250,"speedOutputTokens":10,)"
              R"("speedGenerationMs":20,"estSpeedOutputTokens":30,"estSpeedDurationMs":40,)"
              R"("firstTokenMedianMs":5,"estFirstTokenMedianMs":null})");

    // Fields are filled by position, so the differing numbers make a swap visible, such as cache
    // creation 1 against cache read 2.
    UsageTrendPoint point{"2025-06-03T00:00:00+02:00", 2, "0.100000", 11, 6, 5, 1, 2};
    EXPECT_EQ(to_json(point).dump(),
              R"({"date":"2025-06-03T00:00:00+02:00","requestCount":2,"totalCost":"0.100000","totalTokens":11,)"
              R"("totalInputTokens":6,"totalOutputTokens":5,"totalCacheCreationTokens":1,"totalCacheReadTokens":2})");

    // An untouched summary prints its cost as "0.000000", unlike the "0" of an untouched log
    // entry.
    AppUsageSummary app{"claude", {}};
    app.summary.total_requests = 1;
    app.summary.success_rate = 1.0f / 3.0f;
    app.summary.cache_hit_rate = 0.25;
    EXPECT_EQ(to_json(app).dump(),
              R"({"appType":"claude","summary":{"totalRequests":1,"totalCost":"0.000000","totalInputTokens":0,)"
              R"("totalOutputTokens":0,"totalCacheCreationTokens":0,"totalCacheReadTokens":0,)"
              R"("successRate":0.33333334,"realTotalTokens":0,"cacheHitRate":0.25}})");
}

} // namespace
} // namespace quvix::database
