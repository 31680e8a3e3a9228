#include "clients/shared/usage_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "core/log/phase_log.h"
#include "platform/current_process.h"
#include "platform/work_pool.h"

namespace quvix::clients::shared {

// The one queue of every open list. Its reading tasks run on the process's reading pool and
// pick, each time one is free, the largest file any list may read next; they end once none
// may, and new ones are queued when a list opens or a writer moves on.
class UsageReadQueue {
  public:
    static UsageReadQueue& instance() {
        // Never destroyed, as the pool: a task still running at exit must find it. A child made
        // by fork has a pool of its own, and so a queue of its own.
        static std::mutex made;
        static UsageReadQueue* queue = nullptr;
        static std::uint32_t owner = 0;
        std::lock_guard lock(made);
        if (queue == nullptr || owner != platform::current_process_id()) {
            queue = new UsageReadQueue();
            owner = platform::current_process_id();
        }
        return *queue;
    }

    void open(UsageReadList& list) {
        {
            std::lock_guard lock(m_mutex);
            m_lists.push_back(&list);
        }
        top_up(list.m_limits.urgent);
    }

    void close(UsageReadList& list) {
        std::unique_lock lock(m_mutex);
        list.m_stopped = true;
        m_changed.wait(lock, [&] { return list.m_reading == 0; });
        std::erase(m_lists, &list);
    }

    void stop(UsageReadList& list) {
        std::lock_guard lock(m_mutex);
        list.m_stopped = true;
    }

    void need(UsageReadList& list, std::size_t end) {
        {
            std::lock_guard lock(m_mutex);
            list.m_need = std::max(list.m_need, std::min(end, list.m_states.size()));
        }
        top_up(list.m_limits.urgent);
    }

    void wait(UsageReadList& list, std::size_t i) {
        std::unique_lock lock(m_mutex);
        list.m_need = std::max(list.m_need, i + 1);
        if (list.m_states[i] == UsageReadList::State::waiting) {
            // No reader took it: the writer reads it itself rather than wait for one.
            read_on_writer(lock, list, i);
            return;
        }
        m_changed.wait(lock, [&] { return list.m_states[i] != UsageReadList::State::reading; });
    }

    void wait_all(UsageReadList& list, std::size_t begin, std::size_t end) {
        end = std::min(end, list.m_states.size());
        {
            std::lock_guard lock(m_mutex);
            list.m_need = std::max(list.m_need, end);
        }
        top_up(list.m_limits.urgent);
        std::unique_lock lock(m_mutex);
        for (;;) {
            std::size_t own = end, busy = end;
            for (std::size_t i = begin; i < end; ++i) {
                if (list.m_states[i] == UsageReadList::State::waiting &&
                    (own == end || list.m_weights[i] > list.m_weights[own]))
                    own = i;
                else if (list.m_states[i] == UsageReadList::State::reading && busy == end)
                    busy = i;
            }
            if (own != end) {
                read_on_writer(lock, list, own);
                continue;
            }
            if (busy == end) return;
            m_changed.wait(lock, [&] { return list.m_states[busy] != UsageReadList::State::reading; });
        }
    }

    void release(UsageReadList& list, std::size_t i) {
        {
            std::lock_guard lock(m_mutex);
            for (std::size_t j = list.m_place; j <= i && j < list.m_states.size(); ++j) {
                // One still in hand is let go once it ends; one never started is not started.
                if (list.m_states[j] == UsageReadList::State::reading) continue;
                if (list.m_states[j] == UsageReadList::State::read) list.m_held -= list.m_weights[j];
                list.m_states[j] = UsageReadList::State::released;
            }
            list.m_place = std::max(list.m_place, i + 1);
        }
        top_up(list.m_limits.urgent);
    }

    // A reading task goes on from one read to the next for as long as some list may read, so
    // work queued on the pool behind it would wait for the whole reading (with one reading
    // thread, every chunk a writer let go would stay in memory until its import ends). The
    // work is kept here instead: a reading task runs what waits between two of its reads, and
    // the task queued with it runs it when no reading task is there to.
    void run_later(std::function<void()> work) {
        {
            std::lock_guard lock(m_mutex);
            m_chores.push_back(std::move(work));
        }
        m_group->run([this] { run_chores(); }, true);
    }

    std::size_t started(const UsageReadList& list) {
        std::lock_guard lock(m_mutex);
        return list.m_started;
    }

  private:
    UsageReadQueue() : m_group(new platform::WorkGroup(platform::reading_pool())) {}

    struct Pick {
        UsageReadList* list = nullptr;
        std::size_t index = 0;
    };

    // The read to start now: first those a writer comes to next, then those of lists whose
    // writer waits now, and among them the largest (a list read in list order offers only its
    // first). A list reads only the files of its window ahead that are not started, within
    // what it may hold and read at once. Under the lock.
    Pick pick() const {
        Pick best;
        int best_rank = 0;
        std::uint64_t best_weight = 0;
        for (UsageReadList* list : m_lists) {
            if (list->m_stopped) continue;
            const std::size_t cap = list->m_limits.readers == 0 ? m_group->threads() : list->m_limits.readers;
            if (list->m_reading >= cap) continue;
            const std::size_t end =
                std::min(list->m_states.size(), list->m_place + std::max<std::size_t>(1, list->m_limits.ahead_files));
            for (std::size_t i = list->m_place; i < std::max(end, list->m_need); ++i) {
                if (list->m_states[i] != UsageReadList::State::waiting) continue;
                const std::uint64_t w = list->m_weights[i];
                const bool needed = i < list->m_need;
                const bool fits = needed || list->m_held == 0 || list->m_held + w <= list->m_limits.ahead_bytes;
                const int rank = (needed ? 0 : 1) + (list->m_limits.urgent ? 0 : 2);
                if (fits && (best.list == nullptr || rank < best_rank || (rank == best_rank && w > best_weight))) {
                    best = {list, i};
                    best_rank = rank;
                    best_weight = w;
                }
                if (list->m_limits.in_list_order) break;
            }
        }
        return best;
    }

    // Reads file i on the calling (writing) thread, with the lock released meanwhile.
    void read_on_writer(std::unique_lock<std::mutex>& lock, UsageReadList& list, std::size_t i) {
        take(list, i, false);
        lock.unlock();
        {
            const core::log::PhaseTimer reading("reads on the writer");
            run(list, i);
        }
        lock.lock();
        ended(list, i);
    }

    void take(UsageReadList& list, std::size_t i, bool on_reader) {
        list.m_states[i] = UsageReadList::State::reading;
        list.m_held += list.m_weights[i];
        ++list.m_started;
        if (on_reader) ++list.m_reading;
    }

    // Under the lock.
    void ended(UsageReadList& list, std::size_t i) {
        if (i < list.m_place) {
            list.m_held -= list.m_weights[i];
            list.m_states[i] = UsageReadList::State::released;
        } else {
            list.m_states[i] = UsageReadList::State::read;
        }
        m_changed.notify_all();
    }

    static void run(UsageReadList& list, std::size_t i) {
        // A read reports its own failures in its slot; one that throws leaves the slot empty,
        // which its writer takes for a failed file.
        try {
            list.m_read(i);
        } catch (...) {
        }
    }

    void serve() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            const Pick next = pick();
            if (next.list == nullptr) {
                --m_live;
                return;
            }
            take(*next.list, next.index, true);
            lock.unlock();
            run(*next.list, next.index);
            lock.lock();
            --next.list->m_reading;
            ended(*next.list, next.index);
            lock.unlock();
            run_chores();
            lock.lock();
        }
    }

    // Runs the work run_later() keeps, until none is left.
    void run_chores() {
        for (;;) {
            std::function<void()> chore;
            {
                std::lock_guard lock(m_mutex);
                if (m_chores.empty()) return;
                chore = std::move(m_chores.front());
                m_chores.pop_front();
            }
            // As a task of the pool: its fault stays in it.
            try {
                chore();
            } catch (...) {
            }
        }
    }

    // Queues reading tasks up to the pool's size, no more than there are files to start.
    void top_up(bool urgent) {
        std::size_t more = 0;
        {
            std::lock_guard lock(m_mutex);
            const std::size_t threads = m_group->threads();
            if (m_live >= threads) return;
            std::size_t ready = 0;
            for (UsageReadList* list : m_lists) {
                if (list->m_stopped) continue;
                const std::size_t end = std::min(list->m_states.size(),
                                                 list->m_place + std::max<std::size_t>(1, list->m_limits.ahead_files));
                for (std::size_t i = list->m_place; i < std::max(end, list->m_need) && ready < threads; ++i)
                    if (list->m_states[i] == UsageReadList::State::waiting) ++ready;
            }
            more = std::min(threads - m_live, ready);
            m_live += more;
        }
        for (std::size_t t = 0; t < more; ++t) m_group->run([this] { serve(); }, urgent);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<UsageReadList*> m_lists;
    std::size_t m_live = 0;                     // reading tasks queued or running
    std::deque<std::function<void()>> m_chores; // run_later()'s work not yet run
    // Never waited for: the tasks refer only to this queue, and to a list only while it counts
    // them as in hand.
    platform::WorkGroup* m_group;
};

UsageReadList::UsageReadList(std::vector<std::uint64_t> weights, std::function<void(std::size_t)> read,
                             UsageReadLimits limits)
    : m_weights(std::move(weights)), m_read(std::move(read)), m_limits(limits),
      m_states(m_weights.size(), State::waiting), m_need(std::min(limits.need, m_weights.size())) {
    if (!m_weights.empty()) UsageReadQueue::instance().open(*this);
}

UsageReadList::~UsageReadList() {
    if (!m_weights.empty()) UsageReadQueue::instance().close(*this);
}

void UsageReadList::wait(std::size_t i) { UsageReadQueue::instance().wait(*this, i); }

void UsageReadList::wait_all(std::size_t begin, std::size_t end) {
    UsageReadQueue::instance().wait_all(*this, begin, end);
}
void UsageReadList::need(std::size_t end) {
    if (!m_weights.empty()) UsageReadQueue::instance().need(*this, end);
}
void UsageReadList::release(std::size_t i) { UsageReadQueue::instance().release(*this, i); }
void UsageReadList::stop() {
    if (!m_weights.empty()) UsageReadQueue::instance().stop(*this);
}
void free_on_reader(std::shared_ptr<void> spent) {
    if (spent) run_on_reader([spent = std::move(spent)]() mutable { spent.reset(); });
}

void run_on_reader(std::function<void()> work) { UsageReadQueue::instance().run_later(std::move(work)); }

std::size_t UsageReadList::started() const { return UsageReadQueue::instance().started(*this); }

} // namespace quvix::clients::shared
