#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/work_pool.h"

namespace quvix::platform {
namespace {

TEST(WorkPoolFork, AForkedChildReadsOnAPoolOfItsOwn) {
    // The parent's pool threads are not in the child: work handed to them would never run.
    {
        WorkGroup warm;
        warm.run([] {});
    }
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Waited for apart from the group (whose waiter would run it itself), as a writer
        // waits for one file's parse: only a thread of the pool can run it.
        std::promise<void> ran;
        auto done = ran.get_future();
        WorkGroup group;
        group.run([&] { ran.set_value(); });
        const bool in_time = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!in_time) ::_exit(1);
        group.wait();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
} // namespace quvix::platform
