#pragma once
// The endpoint speed test of the provider editors: for every URL given, how long one plain
// GET takes until the reply's headers arrive. All URLs are probed at once; each probe first
// sends a warm-up request (its outcome dropped) so that the timed request measures the
// endpoint rather than connection set-up.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"

namespace quvix::services::speedtest {

struct EndpointLatency {
    std::string url;
    std::optional<std::uint64_t> latency; // whole milliseconds; none when no reply came
    std::optional<std::uint16_t> status;
    std::optional<std::string> error;
    bool operator==(const EndpointLatency&) const = default;
};

Json to_json(const EndpointLatency& e);
Json to_json(const std::vector<EndpointLatency>& list);

// 2 to 30 seconds; 8 when none is given.
std::chrono::seconds speed_test_timeout(std::optional<std::uint64_t> timeout_secs);

// One record per input URL, in input order; never fails as a whole.
std::vector<EndpointLatency> run_speed_test(const std::vector<std::string>& urls,
                                            std::optional<std::uint64_t> timeout_secs);

} // namespace quvix::services::speedtest
