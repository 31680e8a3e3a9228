#pragma once
// A shared mutex that grants in order of arrival: every request waits behind the ones that
// came before it, so a waiting exclusive request holds back the shared requests that arrive
// after it, and shared requests that arrive one after the other hold it together. The
// standard one promises no order (glibc's lets readers pass a waiting writer, so a steady
// stream of readers keeps a writer out for good).
//
// It meets the SharedMutex requirements (std::unique_lock, std::shared_lock, std::lock_guard).
// Not recursive: a thread holding it shared that asks again queues behind a writer that
// arrived in between, and waits for itself.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quvix::core::sync {

class FirstComeMutex {
  public:
    FirstComeMutex() = default;
    FirstComeMutex(const FirstComeMutex&) = delete;
    FirstComeMutex& operator=(const FirstComeMutex&) = delete;

    void lock() {
        std::unique_lock guard(m_mutex);
        const std::uint64_t ticket = m_next++;
        m_turn.wait(guard, [&] { return m_serving == ticket && !m_writer && m_readers == 0; });
        ++m_serving;
        m_writer = true;
    }
    bool try_lock() {
        std::lock_guard guard(m_mutex);
        if (m_serving != m_next || m_writer || m_readers != 0) return false;
        ++m_next;
        ++m_serving;
        m_writer = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard guard(m_mutex);
            m_writer = false;
        }
        m_turn.notify_all();
    }

    void lock_shared() {
        std::unique_lock guard(m_mutex);
        const std::uint64_t ticket = m_next++;
        m_turn.wait(guard, [&] { return m_serving == ticket && !m_writer; });
        ++m_serving;
        ++m_readers;
        guard.unlock();
        // The next in line may be a reader too.
        m_turn.notify_all();
    }
    bool try_lock_shared() {
        std::lock_guard guard(m_mutex);
        if (m_serving != m_next || m_writer) return false;
        ++m_next;
        ++m_serving;
        ++m_readers;
        return true;
    }
    void unlock_shared() {
        bool last = false;
        {
            std::lock_guard guard(m_mutex);
            last = --m_readers == 0;
        }
        if (last) m_turn.notify_all();
    }

    // Requests waiting for their turn; a test orders its threads by it.
    std::size_t waiting() const {
        std::lock_guard guard(m_mutex);
        return static_cast<std::size_t>(m_next - m_serving);
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_turn;
    std::uint64_t m_next = 0;    // the ticket the next request takes
    std::uint64_t m_serving = 0; // the ticket whose turn it is
    std::size_t m_readers = 0;
    bool m_writer = false;
};

} // namespace quvix::core::sync
