// Work that needs a large stack runs on a thread of its own and the caller waits for it.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/current_process.h"

namespace quvix::platform {
namespace {

TEST(StackThread, RunsTheWorkOnItsOwnThreadWithTheStackAskedAndWaits) {
    const auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    bool finished = false;
    ASSERT_TRUE(run_on_thread_with_stack(8 * 1024 * 1024, [&] {
        ran_on = std::this_thread::get_id();
        // Most of the 8 MiB, written through: a thread with a smaller stack would not survive it.
        volatile char frame[6 * 1024 * 1024];
        std::memset(const_cast<char*>(frame), 1, sizeof frame);
        finished = frame[sizeof frame - 1] == 1;
    }));
    EXPECT_NE(ran_on, caller);
    EXPECT_TRUE(finished) << "the caller returned before the work ended";
}

} // namespace
} // namespace quvix::platform
