#pragma once
// Worker threads running queued jobs. The application has two pools: one for command tasks
// and one for blocking work (files, database, processes), so a task that waits on blocking
// work never starves the tasks that would finish it. A pool starts with a few threads and
// grows (up to its cap) whenever a job arrives while every thread is busy: a handful of
// slow network calls must not hold up every other command.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quvix::app {

class TaskPool {
  public:
    TaskPool(std::string name, std::size_t initial_threads, std::size_t max_threads);
    ~TaskPool(); // finishes queued jobs, then joins
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void post(std::function<void()> job);

    // Runs `fn` on the pool and returns its future.
    template <class F> auto submit(F&& fn) -> std::future<decltype(fn())> {
        using R = decltype(fn());
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
        auto fut = task->get_future();
        post([task] { (*task)(); });
        return fut;
    }

    // Runs `job(context)` on the pool and waits until it has run; rethrows what it threw. The
    // one compiled body behind run_blocking (app/dispatch.h): a call site instantiates a small
    // trampoline rather than a packaged task, its shared state and its future.
    void run_and_wait(void (*job)(void*), void* context);

    std::size_t size() const;

  private:
    void worker();
    void spawn_locked(); // m_mutex held

    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::size_t m_idle = 0;
    std::size_t m_max_threads;
    std::vector<std::thread> m_threads;
};

} // namespace quvix::app
