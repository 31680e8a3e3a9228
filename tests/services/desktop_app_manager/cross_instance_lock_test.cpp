// The operation lock against real second processes: while another process holds the lock
// file (the helper program, or flock(1)), begin_operation and the exit check see it at once;
// a SIGKILL of the holder frees the lock.

#include <gtest/gtest.h>

#include "services/desktop_app_manager/child_process.h"
#include "services/desktop_app_manager/manager_commands.h"
#include "services/desktop_app_manager/manager_fixture.h"

namespace quvix::services::desktop_app_manager {
namespace {

class CrossInstanceLock : public test::ManagerDataDir {};

TEST_F(CrossInstanceLock, AnotherHolderIsSeenAtOnceAndItsDeathFreesTheLock) {
    auto state = build_manager_state();
    test::ChildProcess holder(
        {test::desktop_manager_child_path().string(), "hold", (data / "operation.lock").string()});
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.read_line(), "locked");
    auto refused = begin_operation(*state, OperationKind::Update);
    ASSERT_FALSE(refused);
    EXPECT_EQ(to_manager_command_error(refused.error()),
              (ManagerCommandError{"operation_busy", "另一个 Codex 管理器实例正在执行操作，请关闭多余窗口后重试"}));
    EXPECT_TRUE(state->operation_lock->is_operation_lock_busy());
    // A token of the other process is unknown here.
    auto claim = claim_token_for_perform(*state, "1-2-3");
    ASSERT_FALSE(claim);
    EXPECT_EQ(to_manager_command_error(claim.error()).code, "stale_expectation");
    holder.kill_hard();
    holder.wait();
    auto token = begin_operation(*state, OperationKind::Update);
    ASSERT_TRUE(token);
    ASSERT_TRUE(end_operation(*state, *token));
    EXPECT_FALSE(state->operation_lock->is_operation_lock_busy());
}

TEST_F(CrossInstanceLock, FlockOfTheShellHoldsItToo) {
    auto state = build_manager_state();
    // flock(1) takes the same kind of lock on the same file and runs `cat` until its input ends.
    test::ChildProcess holder({"flock", "-n", (data / "operation.lock").string(), "sh", "-c", "echo locked; cat"});
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.read_line(), "locked");
    EXPECT_FALSE(begin_operation(*state, OperationKind::Install));
    holder.close_stdin();
    holder.wait();
    EXPECT_TRUE(begin_operation(*state, OperationKind::Install));
}

TEST_F(CrossInstanceLock, ASecondOpenInThisProcessDoesNotShareOrDropTheLock) {
    auto state = build_manager_state();
    ASSERT_TRUE(begin_operation(*state, OperationKind::Update));
    {
        // With record locks a second open would share the lock and its close would drop it.
        auto other = platform::LockFile::open(data / "operation.lock");
        ASSERT_TRUE(other);
        EXPECT_EQ(*(*other)->try_lock(), platform::FileLockAttempt::HeldElsewhere);
    }
    test::ChildProcess holder(
        {test::desktop_manager_child_path().string(), "hold", (data / "operation.lock").string()});
    holder.close_stdin();
    EXPECT_EQ(WEXITSTATUS(holder.wait()), 3); // could not take it
}

} // namespace
} // namespace quvix::services::desktop_app_manager
