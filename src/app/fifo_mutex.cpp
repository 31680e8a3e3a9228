#include "app/fifo_mutex.h"

namespace quvix::app {

void FifoMutex::lock() {
    std::unique_lock guard(m_mutex);
    const std::uint64_t ticket = m_next_ticket++;
    m_turn.wait(guard, [&] { return m_serving == ticket; });
}

bool FifoMutex::try_lock() {
    std::lock_guard guard(m_mutex);
    if (m_next_ticket != m_serving) return false;
    ++m_next_ticket;
    return true;
}

void FifoMutex::unlock() {
    {
        std::lock_guard guard(m_mutex);
        ++m_serving;
    }
    m_turn.notify_all();
}

std::uint64_t FifoMutex::waiting_for_tests() const {
    std::lock_guard guard(m_mutex);
    return m_next_ticket - m_serving > 0 ? m_next_ticket - m_serving - 1 : 0;
}

} // namespace quvix::app
