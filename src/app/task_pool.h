#pragma once
// A fixed set of worker threads running queued jobs. The application has two: one for
// command tasks and one for blocking work (files, database, processes), so a task that
// waits on blocking work never starves the tasks that would finish it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quvix {

class TaskPool {
public:
    TaskPool(std::string name, std::size_t threads);
    ~TaskPool(); // finishes queued jobs, then joins
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(std::function<void()> job);

    // Runs `fn` on the pool and returns its future.
    template <class F>
    auto submit(F&& fn) -> std::future<decltype(fn())> {
        using R = decltype(fn());
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        auto fut = task->get_future();
        post([task] { (*task)(); });
        return fut;
    }

    std::size_t size() const { return m_threads.size(); }

private:
    void worker();

    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

} // namespace quvix
