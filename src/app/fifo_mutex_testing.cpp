/*
 * Reads both ticket counters under the mutex's inner lock, so they belong to one moment.
 */
#include "app/fifo_mutex_testing.h"

namespace quvix::app {

std::uint64_t FifoMutexTestAccess::waiting(const FifoMutex& mutex) {
    std::lock_guard guard(mutex.m_mutex);
    // Next 5 and serving 2 means tickets 2, 3 and 4 are out: one holds, two wait.
    return mutex.m_next_ticket - mutex.m_serving > 0 ? mutex.m_next_ticket - mutex.m_serving - 1 : 0;
}

} // namespace quvix::app
