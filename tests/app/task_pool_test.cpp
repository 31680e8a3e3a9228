#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "app/task_pool.h"

using namespace quvix;

// Jobs that wait on each other must all run at once even when the pool started with one
// thread: a slow command may never hold up the others.
TEST(TaskPool, GrowsWhenEveryThreadIsBusy) {
    app::TaskPool pool("grow", 1, 16);
    constexpr int kJobs = 8;
    std::atomic<int> arrived{0};
    std::promise<void> all_arrived;
    auto gate = all_arrived.get_future().share();
    std::vector<std::future<void>> done;
    for (int i = 0; i < kJobs; ++i) {
        done.push_back(pool.submit([&, gate] {
            if (++arrived == kJobs) all_arrived.set_value();
            gate.wait(); // deadlocks unless all eight run concurrently
        }));
    }
    for (auto& f : done) ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_GE(pool.size(), static_cast<std::size_t>(kJobs));
    EXPECT_LE(pool.size(), 16u);
}

TEST(TaskPool, QueuedJobsFinishBeforeDestruction) {
    std::atomic<int> ran{0};
    {
        app::TaskPool pool("drain", 1, 1);
        for (int i = 0; i < 50; ++i) pool.post([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 50);
}
