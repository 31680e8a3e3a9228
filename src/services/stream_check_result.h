#pragma once
// The outcome of one stream check: the record the web interface receives, how one attempt
// becomes that record, and which failures count as a time-out (the only kind retried).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/codec/json.h"
#include "core/error.h"

namespace quvix::services {

enum class HealthStatus : std::uint8_t { Operational, Degraded, Failed };

struct StreamCheckResult {
    HealthStatus status = HealthStatus::Failed;
    bool success = false;
    std::string message;
    std::optional<std::uint64_t> response_time_ms;
    std::optional<std::uint16_t> http_status;
    std::int64_t tested_at = 0;
    std::uint32_t retry_count = 0;
    bool operator==(const StreamCheckResult&) const = default;
};

// One attempt: the HTTP status of an accepted answer, or why it failed.
using StreamCheckOutcome = std::variant<std::uint16_t, AppError>;

// A success slower than `threshold_ms` (strictly) is degraded; `testedAt` is now, in whole
// seconds; `retryCount` is left at 0 for the caller to set.
StreamCheckResult build_stream_check_result(StreamCheckOutcome outcome, std::uint64_t elapsed_ms,
                                            std::uint64_t threshold_ms);

} // namespace quvix::services

namespace quvix::core::codec {

const EnumCodec<services::HealthStatus>& health_status_codec();
ReadResult<services::StreamCheckResult> read_stream_check_result(const Json& v);
Json write_stream_check_result(const services::StreamCheckResult& r);

template <> struct Codec<services::HealthStatus> {
    static ReadResult<services::HealthStatus> read(const Json& v) { return health_status_codec().read(v); }
    static Json write(services::HealthStatus s) { return health_status_codec().write(s); }
};
template <> struct Codec<services::StreamCheckResult> {
    static ReadResult<services::StreamCheckResult> read(const Json& v) { return read_stream_check_result(v); }
    static Json write(const services::StreamCheckResult& r) { return write_stream_check_result(r); }
};

} // namespace quvix::core::codec
