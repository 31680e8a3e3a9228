#pragma once
// A mutex that hands itself to its waiters in the order they asked for it. A long-running
// holder (a session-usage import) otherwise lets a newer waiter overtake an older one, and a
// user's request can starve behind periodic runs.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quvix::app {

class FifoMutex {
  public:
    void lock();
    bool try_lock();
    void unlock();

  private:
    // Tests ask how many holders still wait behind the current one.
    friend struct FifoMutexTestAccess;

    mutable std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_next_ticket = 0; // the ticket the next asker takes
    std::uint64_t m_serving = 0;     // the ticket that holds the lock (free when equal to the next)
};

} // namespace quvix::app
