#include "app/fifo_mutex.h"
#include "app/fifo_mutex_testing.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace quvix::app {
namespace {

void wait_for_waiters(const FifoMutex& m, std::uint64_t n) {
    while (FifoMutexTestAccess::waiting(m) < n) std::this_thread::yield();
}

// Each waiter queues only once the one before it is seen waiting, so the order they asked in
// is known; the lock must reach them in that order, whoever the scheduler wakes first.
TEST(FifoMutex, WaitersGetTheLockInTheOrderTheyAsked) {
    FifoMutex m;
    m.lock();
    EXPECT_FALSE(m.try_lock());
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&, i] {
            std::lock_guard held(m);
            std::lock_guard record(order_mutex);
            order.push_back(i);
        });
        wait_for_waiters(m, static_cast<std::uint64_t>(i) + 1);
    }
    m.unlock();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(FifoMutexTestAccess::waiting(m), 0U);
    ASSERT_TRUE(m.try_lock());
    m.unlock();
}

} // namespace
} // namespace quvix::app
