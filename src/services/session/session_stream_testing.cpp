#include "services/session/session_stream_testing.h"

#include "services/session/session_stream.h"

namespace quvix::services::session::testing {

void set_stream_clock(std::function<std::chrono::steady_clock::time_point()> now) {
    detail::stream_clock_override() = std::move(now);
}

} // namespace quvix::services::session::testing
