#include "platform/work_pool.h"

#include <algorithm>
#include <cstdint>

#include "platform/current_process.h"

namespace quvix::platform {

WorkPool::WorkPool(std::size_t threads) {
    m_threads.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { serve(); });
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_queued.notify_all();
    m_threads.clear(); // joins, after the queue has run dry
}

void WorkPool::enqueue(Task task, bool urgent) {
    {
        std::lock_guard lock(m_mutex);
        if (urgent)
            m_queue.push_front(std::move(task));
        else
            m_queue.push_back(std::move(task));
    }
    m_queued.notify_one();
}

bool WorkPool::take_of(WorkGroup* group, Task& out) {
    std::lock_guard lock(m_mutex);
    const auto found = std::find_if(m_queue.begin(), m_queue.end(), [&](const Task& t) { return t.group == group; });
    if (found == m_queue.end()) return false;
    out = std::move(*found);
    m_queue.erase(found);
    return true;
}

void WorkPool::serve() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            m_queued.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) return;
            task = std::move(m_queue.front());
            m_queue.pop_front();
        }
        task.work();
        task.group->finished();
    }
}

WorkPool& reading_pool() {
    // Never destroyed: a task still running at exit must not find its pool gone. A child
    // made by fork has none of its parent's threads (and the parent's pool may have been
    // mid-change in another thread), so it makes a pool of its own.
    static std::mutex made;
    static WorkPool* pool = nullptr;
    static std::uint32_t owner = 0;
    std::lock_guard lock(made);
    if (pool == nullptr || owner != current_process_id()) {
        pool = new WorkPool(std::clamp<std::size_t>(usable_cpu_count(), 2, 9) - 1);
        owner = current_process_id();
    }
    return *pool;
}

void WorkGroup::run(std::function<void()> work, bool urgent) {
    {
        std::lock_guard lock(m_mutex);
        ++m_pending;
    }
    m_pool.enqueue({[work = std::move(work)] {
                        // A task's fault stays in it, as a thread's own would end that thread
                        // alone: the tasks here catch their own failures.
                        try {
                            work();
                        } catch (...) {
                        }
                    },
                    this},
                   urgent);
}

void WorkGroup::finished() {
    std::lock_guard lock(m_mutex);
    if (--m_pending == 0) m_done.notify_all();
}

void WorkGroup::wait() {
    for (;;) {
        WorkPool::Task task;
        if (m_pool.take_of(this, task)) {
            task.work();
            finished();
            continue;
        }
        std::unique_lock lock(m_mutex);
        if (m_pending == 0) return;
        // What is left runs on the pool's threads now; one that ends wakes this waiter.
        m_done.wait(lock, [&] { return m_pending == 0; });
        return;
    }
}

} // namespace quvix::platform
