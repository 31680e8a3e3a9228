#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/current_process.h"
#include "platform/work_pool.h"

namespace quvix::platform {
namespace {

TEST(WorkPool, TheProcessPoolLeavesTheWriterACoreOfItsOwn) {
    const std::size_t usable = usable_cpu_count();
    ASSERT_GE(usable, 1u);
    EXPECT_LE(usable, std::max(1u, std::thread::hardware_concurrency()));
    // At least one reading thread, never more than the cores less the writer's (up to 8).
    EXPECT_EQ(reading_pool().threads(), std::clamp<std::size_t>(usable, 2, 9) - 1);
}

TEST(WorkPool, AGroupRunsEveryTaskOnceOnAtMostThePoolsThreadsAndTheWaiter) {
    WorkPool pool(3);
    std::mutex mutex;
    std::set<std::thread::id> ids;
    std::atomic<int> running{0}, most{0}, runs{0};
    {
        WorkGroup group(pool);
        for (int i = 0; i < 200; ++i)
            group.run([&] {
                const int now = ++running;
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                {
                    std::lock_guard lock(mutex);
                    ids.insert(std::this_thread::get_id());
                }
                ++runs;
                --running;
            });
        group.wait();
        EXPECT_EQ(runs.load(), 200);
    }
    EXPECT_LE(most.load(), 4); // three pool threads and the waiter
    EXPECT_LE(ids.size(), 4u);
}

TEST(WorkPool, UrgentWorkGoesBeforeWhatIsQueued) {
    WorkPool pool(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    std::vector<int> order;
    std::mutex mutex;
    WorkGroup blocker(pool), later(pool);
    // The one thread is held, so everything after queues behind it.
    blocker.run([&] {
        started.set_value();
        released.wait();
    });
    started.get_future().wait();
    const auto note = [&](int n) {
        return [&, n] {
            std::lock_guard lock(mutex);
            order.push_back(n);
        };
    };
    std::promise<void> last_ran;
    later.run(note(1));
    later.run([&, two = note(2)] {
        two();
        last_ran.set_value();
    });
    later.run(note(3), true);
    release.set_value();
    // The pool's one thread runs them all (a waiter would take some itself): wait for the
    // last queued one to have run before the groups are waited for.
    last_ran.get_future().wait();
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
}

TEST(WorkPool, AGroupWaitedForFromAPoolThreadFinishes) {
    // Every pool thread waits on a group of its own, whose tasks only the waiters can run.
    WorkPool pool(2);
    std::atomic<int> inner{0};
    WorkGroup outer(pool);
    for (int i = 0; i < 2; ++i)
        outer.run([&] {
            WorkGroup nested(pool);
            for (int k = 0; k < 10; ++k) nested.run([&] { ++inner; });
            nested.wait();
        });
    outer.wait();
    EXPECT_EQ(inner.load(), 20);
}

TEST(WorkPool, ATaskThatThrowsEndsAloneAndTheGroupStillFinishes) {
    WorkPool pool(2);
    std::atomic<int> ran{0};
    WorkGroup group(pool);
    group.run([] { throw std::runtime_error("parse failed"); });
    for (int i = 0; i < 5; ++i) group.run([&] { ++ran; });
    group.wait();
    EXPECT_EQ(ran.load(), 5);
}

} // namespace
} // namespace quvix::platform
