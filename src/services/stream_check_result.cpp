#include "services/stream_check_result.h"

#include <chrono>

#include "core/text/unicode.h"

namespace quvix::services {

namespace {
std::int64_t now_unix_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}
} // namespace

StreamCheckResult build_stream_check_result(StreamCheckOutcome outcome, std::uint64_t elapsed_ms,
                                            std::uint64_t threshold_ms) {
    StreamCheckResult result;
    result.tested_at = now_unix_seconds();
    result.response_time_ms = elapsed_ms;
    if (auto* status = std::get_if<std::uint16_t>(&outcome)) {
        result.success = true;
        result.status = elapsed_ms > threshold_ms ? HealthStatus::Degraded : HealthStatus::Operational;
        result.message = "Reachable";
        result.http_status = *status;
    } else {
        result.success = false;
        result.status = HealthStatus::Failed;
        result.message = format_app_error(std::get<AppError>(outcome));
    }
    return result;
}

} // namespace quvix::services

namespace quvix::core::codec {

using services::HealthStatus;
using services::StreamCheckResult;

const EnumCodec<HealthStatus>& health_status_codec() {
    static const EnumCodec<HealthStatus> codec({
        {HealthStatus::Operational, "operational", {}},
        {HealthStatus::Degraded, "degraded", {}},
        {HealthStatus::Failed, "failed", {}},
    });
    return codec;
}

namespace {
const RecordCodec<StreamCheckResult>& result_codec() {
    static const RecordCodec<StreamCheckResult> codec = [] {
        RecordCodec<StreamCheckResult> c("StreamCheckResult");
        c.required("status", &StreamCheckResult::status)
            .required("success", &StreamCheckResult::success)
            .required("message", &StreamCheckResult::message)
            .optional("responseTimeMs", &StreamCheckResult::response_time_ms)
            .optional("httpStatus", &StreamCheckResult::http_status)
            .required("testedAt", &StreamCheckResult::tested_at)
            .required("retryCount", &StreamCheckResult::retry_count);
        return c;
    }();
    return codec;
}
} // namespace

ReadResult<StreamCheckResult> read_stream_check_result(const Json& v) { return result_codec().read(v); }
Json write_stream_check_result(const StreamCheckResult& r) { return result_codec().write(r); }

} // namespace quvix::core::codec
