#pragma once
// The process's reading threads: one long-lived pool, as many threads as the cores the process
// may run on less one (the one thread that writes what they read keeps a core of its own).
// Work that reads and parses many files hands its files to this pool instead of starting
// threads of its own, so that two such pieces of work running at once share the cores rather
// than outnumber them, and no thread is started and torn down per piece.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quvix::platform {

class WorkGroup;

class WorkPool {
  public:
    explicit WorkPool(std::size_t threads);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    std::size_t threads() const { return m_threads.size(); }

  private:
    friend class WorkGroup;
    struct Task {
        std::function<void()> work;
        WorkGroup* group = nullptr;
    };
    void enqueue(Task task, bool urgent);
    // Takes a queued task of `group`, if one waits: a waiter runs its own group's work instead
    // of sleeping on it, so that a group waited for from a pool thread still finishes.
    bool take_of(WorkGroup* group, Task& out);
    void serve();

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<Task> m_queue;
    bool m_stopping = false;
    std::vector<std::jthread> m_threads;
};

// The pool of the process, made at its first use.
WorkPool& reading_pool();

// Tasks handed to a pool that one caller waits for together. The destructor waits too, so a
// group never outlives what its tasks refer to.
class WorkGroup {
  public:
    explicit WorkGroup(WorkPool& pool = reading_pool()) : m_pool(pool) {}
    ~WorkGroup() { wait(); }
    WorkGroup(const WorkGroup&) = delete;
    WorkGroup& operator=(const WorkGroup&) = delete;

    // Queues `work`; `urgent` work goes before what is queued, for a caller that waits on it
    // now (reading ahead of a later turn queues plain work).
    void run(std::function<void()> work, bool urgent = false);
    // Returns once every task run() queued has ended, running queued ones itself meanwhile.
    void wait();
    std::size_t threads() const { return m_pool.threads(); }

  private:
    friend class WorkPool;
    void finished();

    WorkPool& m_pool;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::size_t m_pending = 0;
};

} // namespace quvix::platform
