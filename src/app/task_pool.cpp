#include "app/task_pool.h"

#include <algorithm>
#include <exception>

#include <spdlog/spdlog.h>

#include "platform/crash.h"

namespace quvix::app {

TaskPool::TaskPool(std::string name, std::size_t initial_threads, std::size_t max_threads)
    : m_name(std::move(name)), m_max_threads(std::max<std::size_t>({max_threads, initial_threads, 1})) {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < std::max<std::size_t>(initial_threads, 1); ++i) spawn_locked();
}

void TaskPool::spawn_locked() {
    std::size_t index = m_threads.size();
    m_threads.emplace_back([this, index] {
        // Named, and with a signal stack, so a crash on a worker is reported properly.
        platform::set_current_thread_name(fmt::format("{}-{}", m_name, index));
        platform::ensure_signal_stack();
        worker();
    });
}

std::size_t TaskPool::size() const {
    std::lock_guard lock(const_cast<std::mutex&>(m_mutex));
    return m_threads.size();
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    // No thread is spawned once stopping is set, so the list is stable here.
    for (auto& t : m_threads)
        if (t.joinable()) t.join();
}

void TaskPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
        if (m_idle < m_queue.size() && m_threads.size() < m_max_threads && !m_stopping) spawn_locked();
    }
    m_cv.notify_one();
}

void TaskPool::run_and_wait(void (*job)(void*), void* context) {
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::exception_ptr failure;
    post([&] {
        try {
            job(context);
        } catch (...) {
            failure = std::current_exception();
        }
        // Notified under the lock: the waiter's locals (this lambda's captures) end with its
        // return, which cannot come before the lock is let go.
        std::lock_guard lock(done_mutex);
        done = true;
        done_cv.notify_one();
    });
    std::unique_lock lock(done_mutex);
    done_cv.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
}

void TaskPool::worker() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            ++m_idle;
            m_cv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            --m_idle;
            if (m_queue.empty()) return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            // A job must never take a worker down with it.
            spdlog::error("[{}] task threw: {}", m_name, e.what());
        } catch (...) {
            spdlog::error("[{}] task threw a non-standard exception", m_name);
        }
    }
}

} // namespace quvix::app
