// The bounded child run: a stall measured by a progress source and a cancel request each end
// a child that would otherwise run on, and a launched program whose output nobody reads is
// never held up by it.
#include "services/desktop_app_manager/win_engine/child_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/os_support.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {
using namespace std::chrono_literals;
using platform::test_os::Child;

TEST(BoundedChildRun, StallAndCancelEndAChildThatWouldRunOn) {
    // The measure grows twice, then stands still: the observer hears the first value and each
    // growth, and the stall is counted from the last one. A value that grew right after the
    // first measure is heard once, not once as the start and again as a growth.
    for (const std::vector<std::uint64_t>& values :
         {std::vector<std::uint64_t>{5, 5, 6, 9}, std::vector<std::uint64_t>{5, 6, 6, 9}}) {
        std::size_t asked = 0;
        const ProgressSource source = [&] { return values[std::min(asked++, values.size() - 1)]; };
        std::vector<std::uint64_t> heard;
        const ProgressObserver observer = [&](std::uint64_t v) { heard.push_back(v); };
        auto stalled = run_child_with_progress(platform::test_os::child(Child::ReadyThenLoop), {100ms, 10min}, nullptr,
                                               source, observer);
        ASSERT_FALSE(stalled);
        EXPECT_EQ(child_run_error_text(stalled.error()), "process made no progress within stall timeout");
        EXPECT_EQ(heard, (std::vector<std::uint64_t>{5, 6, 9}));
    }

    // Without a progress source the stall limit is never looked at: the cancel request ends it.
    std::atomic<bool> cancel{true};
    auto cancelled = run_child_with_output(platform::test_os::child(Child::ReadyThenLoop), {1ms, 10min}, &cancel);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(child_run_error_text(cancelled.error()), "process cancelled");

    auto finished = run_child_with_output(platform::test_os::child(Child::OutErrExit3), {1ms, 10min});
    ASSERT_TRUE(finished) << child_run_error_text(finished.error());
    EXPECT_EQ(finished->exit_code, 3);
    EXPECT_EQ(finished->stdout_data.substr(0, 3), "out");
    EXPECT_EQ(finished->stderr_data, "err");
}

// A child that reads its input gets end of input at once, whatever this program's own input
// is: here a pipe nobody ever writes to or closes, which a child that inherited it would wait
// on until its deadline.
TEST(BoundedChildRun, AChildReadingItsInputGetsEndOfInputAtOnce) {
    int never_ends[2];
    ASSERT_EQ(::pipe(never_ends), 0);
    const int own_input = ::dup(0);
    ASSERT_GE(own_input, 0);
    ASSERT_EQ(::dup2(never_ends[0], 0), 0);
    auto read = run_child_with_output(platform::test_os::child(Child::ReadToEndThenDone), {std::nullopt, 60s});
    ::dup2(own_input, 0);
    for (const int fd : {own_input, never_ends[0], never_ends[1]}) ::close(fd);
    ASSERT_TRUE(read) << child_run_error_text(read.error());
    EXPECT_EQ(read->exit_code, 0);
    EXPECT_EQ(read->stdout_data, "done\n");
}

// More output than a pipe holds: with nobody reading, only a discarded output lets it finish.
TEST(BoundedChildRun, ALaunchedProgramsUnreadOutputCannotHoldItUp) {
    auto outcome = spawn_and_wait_bounded(platform::test_os::child(Child::Zeros100000), 60s);
    ASSERT_TRUE(outcome) << child_run_error_text(outcome.error());
    EXPECT_FALSE(outcome->running);
    EXPECT_EQ(outcome->exit_code, 0);

    auto missing = platform::test_os::child(Child::ExitZero);
    missing.program = "/nowhere/quvix-no-such-program";
    auto failed = spawn_and_wait_bounded(missing, 1s);
    ASSERT_FALSE(failed);
    // Only the system's words follow: the start step's own lead-in and the program's path stay out.
    const std::string text = child_run_error_text(failed.error());
    EXPECT_TRUE(text.starts_with("spawn failed: ")) << text;
    EXPECT_EQ(text.find("quvix-no-such-program"), std::string::npos) << text;
    EXPECT_EQ(text.find("failed to start"), std::string::npos) << text;
    EXPECT_NE(text.find("(os error "), std::string::npos) << text;
}

// Every way of giving up on a child ends its tree by id once; a finished child is left alone,
// and a program that never started reports no progress.
TEST(BoundedChildRun, AChildGivenUpOnIsEndedByIdOnce) {
    std::vector<std::int64_t> ended;
    replace_child_tree_ender([&](std::int64_t pid) { ended.push_back(pid); });
    auto deadline = run_child_with_output(platform::test_os::child(Child::ReadyThenLoop), {std::nullopt, 200ms});
    ASSERT_FALSE(deadline);
    EXPECT_EQ(child_run_error_text(deadline.error()), "process exceeded total deadline");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_GT(ended[0], 0);

    std::atomic<bool> cancel{true};
    EXPECT_FALSE(run_child_with_output(platform::test_os::child(Child::ReadyThenLoop), {std::nullopt, 10min}, &cancel));
    EXPECT_EQ(ended.size(), 2u);
    // Raised before the run: even a child that ends at once is a cancelled run.
    auto quick = run_child_with_output(platform::test_os::child(Child::ExitZero), {std::nullopt, 10min}, &cancel);
    ASSERT_FALSE(quick);
    EXPECT_EQ(child_run_error_text(quick.error()), "process cancelled");
    EXPECT_EQ(ended.size(), 3u);
    EXPECT_TRUE(run_child_with_output(platform::test_os::child(Child::OutErrExit3), {std::nullopt, 10min}));
    EXPECT_EQ(ended.size(), 3u);

    auto missing = platform::test_os::child(Child::ExitZero);
    missing.program = "/nowhere/quvix-no-such-program";
    int asked = 0;
    std::vector<std::uint64_t> heard;
    auto failed = run_child_with_progress(
        missing, {1s, 10min}, nullptr, [&] { return static_cast<std::uint64_t>(++asked); },
        [&](std::uint64_t v) { heard.push_back(v); });
    ASSERT_FALSE(failed);
    EXPECT_TRUE(child_run_error_text(failed.error()).starts_with("spawn failed: "));
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(ended.size(), 3u);
    replace_child_tree_ender({});
}

// A child whose state cannot be read is not left running on a guess.
class UnreadableChild final : public platform::PipedChild {
  public:
    UnreadableChild(int& kills, std::vector<std::string>& steps) : m_kills(kills), m_steps(steps) {}
    std::int64_t pid() const override { return 4242; }
    bool has_output_pipe() const override { return false; }
    bool has_input_pipe() const override { return false; }
    Result<void> write_input(std::string_view) override { return ok(); }
    std::optional<std::string> read_output(std::chrono::milliseconds) override { return std::nullopt; }
    void kill_tree() override {
        ++m_kills;
        m_steps.push_back("terminate");
    }
    // Still running when first asked after the kill, gone the second time.
    std::optional<Exit> exit_status() override {
        m_steps.push_back("wait");
        if (++m_waits < 2) return std::nullopt;
        return Exit{};
    }
    Result<std::optional<Exit>> try_exit_status() override { return AppError::message("status gone"); }
    void close_input() override {}

  private:
    int& m_kills;
    std::vector<std::string>& m_steps;
    int m_waits = 0;
};

TEST(BoundedChildRun, ALaunchWhoseStatusCannotBeReadIsEndedAndFails) {
    std::vector<std::int64_t> ended;
    std::vector<std::string> steps;
    replace_child_tree_ender([&](std::int64_t pid) {
        ended.push_back(pid);
        steps.push_back("end by id");
    });
    int kills = 0;
    auto outcome = wait_bounded(std::make_unique<UnreadableChild>(kills, steps), 10s);
    replace_child_tree_ender({});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(child_run_error_text(outcome.error()), "wait failed: status gone");
    EXPECT_EQ(kills, 1);
    EXPECT_EQ(ended, (std::vector<std::int64_t>{4242}));
    // Terminated, ended by id, then waited for until it is gone.
    EXPECT_EQ(steps, (std::vector<std::string>{"terminate", "end by id", "wait", "wait"}));
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
