/*
 * Checks how the outcome of a stream check, either an HTTP status or an AppError, becomes a
 * StreamCheckResult and then JSON. The tests hand build_stream_check_result a chosen elapsed time
 * and threshold, so no request is made and only the tested_at stamp depends on the real clock.
 */
#include "services/stream_check_result.h"

#include <chrono>

#include <gtest/gtest.h>

namespace quvix::services {
namespace {

std::int64_t now_s() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// With a threshold of 6000 ms, 6000 is still operational and 6001 is the first degraded value; a
// degraded result keeps success set.
TEST(StreamCheckResult, ThresholdIsInclusiveForOperational) {
    struct Case {
        std::uint64_t elapsed;
        HealthStatus expected;
    };
    for (auto c : {Case{0, HealthStatus::Operational}, Case{6000, HealthStatus::Operational},
                   Case{6001, HealthStatus::Degraded}}) {
        auto r = build_stream_check_result(std::uint16_t{204}, c.elapsed, 6000);
        EXPECT_EQ(r.status, c.expected) << c.elapsed;
        EXPECT_TRUE(r.success);
        EXPECT_EQ(r.message, "Reachable");
        EXPECT_EQ(r.http_status, std::optional<std::uint16_t>(204));
        EXPECT_EQ(r.response_time_ms, std::optional<std::uint64_t>(c.elapsed));
        EXPECT_EQ(r.retry_count, 0u);
    }
}

TEST(StreamCheckResult, FailureCarriesDisplayTextAndElapsed) {
    const auto before = now_s();
    auto r = build_stream_check_result(AppError::message("Request timeout"), 1234, 6000);
    EXPECT_EQ(r.status, HealthStatus::Failed);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "Request timeout");
    EXPECT_EQ(r.response_time_ms, std::optional<std::uint64_t>(1234));
    EXPECT_FALSE(r.http_status.has_value());
    // The stamp is in whole seconds, so both bounds are inclusive: all three readings usually fall
    // within the same second.
    EXPECT_GE(r.tested_at, before);
    EXPECT_LE(r.tested_at, now_s());

    auto io = build_stream_check_result(AppError::invalid_input("x"), 1, 6000);
    EXPECT_EQ(io.message, AppError::invalid_input("x").display());
}

TEST(StreamCheckResult, JsonAlwaysHasSevenMembersWithNulls) {
    auto r = build_stream_check_result(AppError::message("boom"), 5, 6000);
    // The stamp comes from the clock, so it is pinned before the exact JSON text is compared.
    r.tested_at = 100;
    EXPECT_EQ(to_json_compact(core::codec::Codec<StreamCheckResult>::write(r)),
              R"({"status":"failed","success":false,"message":"boom","responseTimeMs":5,"httpStatus":null,)"
              R"("testedAt":100,"retryCount":0})");
    r.response_time_ms.reset();
    EXPECT_TRUE(core::codec::Codec<StreamCheckResult>::write(r)["responseTimeMs"].is_null());
    EXPECT_EQ(core::codec::Codec<HealthStatus>::write(HealthStatus::Degraded), "degraded");
}

} // namespace
} // namespace quvix::services
