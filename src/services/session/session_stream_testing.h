#pragma once
// The clock tests give the early batches of a session's messages.

#include <chrono>
#include <functional>

namespace quvix::services::session::testing {

// Replaces the clock the early batches read (an empty function restores the steady clock), so
// a test can read a session as slowly as it likes without waiting.
void set_stream_clock(std::function<std::chrono::steady_clock::time_point()> now);

} // namespace quvix::services::session::testing
