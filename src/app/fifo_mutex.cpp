/*
 * Serves lockers in ticket order: lock() draws a number and sleeps until m_serving reaches it, and
 * unlock() moves m_serving on by one.
 */
#include "app/fifo_mutex.h"

namespace quvix::app {

void FifoMutex::lock() {
    std::unique_lock guard(m_mutex);
    const std::uint64_t ticket = m_next_ticket++;
    m_turn.wait(guard, [&] { return m_serving == ticket; });
}

bool FifoMutex::try_lock() {
    std::lock_guard guard(m_mutex);
    // Equal counters mean nobody holds or waits.
    if (m_next_ticket != m_serving) return false;
    ++m_next_ticket;
    return true;
}

void FifoMutex::unlock() {
    {
        std::lock_guard guard(m_mutex);
        ++m_serving;
    }
    // Wakes all, because only the waiter with the matching ticket can go on.
    m_turn.notify_all();
}

} // namespace quvix::app
