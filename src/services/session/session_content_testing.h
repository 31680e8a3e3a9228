#pragma once
// What tests do to the session content cache.

#include <functional>

namespace quvix::services::session {

class SessionContentCache;

// Runs `inside` as an operation of the cache would, holding its lock.
void run_held_for_testing(SessionContentCache& cache, const std::function<void()>& inside);

} // namespace quvix::services::session
