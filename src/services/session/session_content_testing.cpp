/*
 * Runs a callback while the cache's private lock guard is held, reaching that guard through the
 * probe struct that the cache declares as its friend.
 */
#include "services/session/session_content_testing.h"

#include "services/session/session_content.h"

namespace quvix::services::session {

struct SessionContentCacheProbe {
    static void run_held(SessionContentCache& cache, const std::function<void()>& inside) {
        SessionContentCache::Held held(cache);
        inside();
    }
};

void run_held_for_testing(SessionContentCache& cache, const std::function<void()>& inside) {
    SessionContentCacheProbe::run_held(cache, inside);
}

} // namespace quvix::services::session
