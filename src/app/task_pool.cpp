#include "app/task_pool.h"

#include <spdlog/spdlog.h>

#include "platform/crash.h"

namespace quvix {

TaskPool::TaskPool(std::string name, std::size_t threads) : m_name(std::move(name)) {
    if (threads == 0) threads = 1;
    m_threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        m_threads.emplace_back([this, i] {
            // Named, and with a signal stack, so a crash on a worker is reported properly.
            platform::set_current_thread_name(fmt::format("{}-{}", m_name, i));
            platform::ensure_signal_stack();
            worker();
        });
    }
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    for (auto& t : m_threads)
        if (t.joinable()) t.join();
}

void TaskPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
    }
    m_cv.notify_one();
}

void TaskPool::worker() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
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

} // namespace quvix
