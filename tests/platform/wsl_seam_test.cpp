// The streaming form of the WSL seam, with a stand-in `wsl.exe` that is a plain script.

#include "platform/wsl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "os_support.h"
#include "platform/wsl_testing.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

class WslStream : public ::testing::Test {
  protected:
    void stand_in(const std::string& body) {
        const fs::path fake = m_home.path() / "wsl.exe";
        test::write_text(fake, "#!/bin/sh\ncd '" + m_home.path().string() + "' || exit 1\n" + body);
        fs::permissions(fake, fs::perms::owner_all);
        testing::set_wsl_program(fake);
    }
    void TearDown() override { testing::set_wsl_program(std::nullopt); }
    test::TempHome m_home;
};

#ifndef _WIN32
// The gate is a shell script: Linux only (the Windows build checks the shared cases below).
TEST_F(WslStream, OutputArrivesWhileTheChildRuns) {
    // The child goes on only once the test has seen its first line: a seam that held the output
    // back until the end would leave it waiting and fail with exit code 9.
    stand_in("echo \"first $*\"; echo 'to error' >&2\n"
             "i=0; while [ ! -e go ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n"
             "[ -e go ] || exit 9\necho last; exit 3\n");
    std::string seen;
    std::string seen_errors;
    const auto run = stream_wsl({"-d", "Ubuntu"}, std::chrono::seconds(60), [&](std::string_view chunk, bool is_error) {
        (is_error ? seen_errors : seen) += chunk;
        if (seen.find("first") != std::string::npos && !fs::exists(m_home.path() / "go"))
            test::write_text(m_home.path() / "go", "");
    });
    ASSERT_TRUE(run) << error_text(run.error());
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->stdout_data, seen);
    EXPECT_EQ(seen, "first -d Ubuntu\nlast\n");
    EXPECT_EQ(run->stderr_data, "to error\n");
    EXPECT_EQ(seen_errors, "to error\n");
}

#endif

TEST_F(WslStream, BothStreamsKeptApartWithTheExitCode) {
    const auto child = test_os::child(test_os::Child::OutErrExit3);
    testing::set_wsl_program(child.program);
    std::string seen;
    std::string seen_errors;
    // Each stream's end is told once, after the last of its pieces.
    std::vector<int> ended; // 1: standard error
    std::string after_end;
    const auto run = stream_wsl(
        child.args, std::chrono::seconds(60),
        [&](std::string_view chunk, bool is_error) {
            (is_error ? seen_errors : seen) += chunk;
            if (std::ranges::find(ended, is_error ? 1 : 0) != ended.end()) after_end += chunk;
        },
        [&](bool is_error) { ended.push_back(is_error ? 1 : 0); });
    ASSERT_TRUE(run) << error_text(run.error());
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_EQ(run->stdout_data, seen);
    EXPECT_EQ(run->stderr_data, seen_errors);
    EXPECT_TRUE(after_end.empty()) << after_end;
    std::ranges::sort(ended);
    EXPECT_EQ(ended, (std::vector<int>{0, 1}));
    EXPECT_NE(seen.find("out"), std::string::npos);
    EXPECT_NE(seen_errors.find("err"), std::string::npos);
    EXPECT_EQ(seen.find("err"), std::string::npos);
}

TEST_F(WslStream, EveryRunReadsTheNullDevice) {
    // No WSL call is ever sent input: a streamed, a captured and a started child all get the
    // null device as standard input, not a pipe.
    const auto child = test_os::child(test_os::Child::StdinKind);
    testing::set_wsl_program(child.program);
    std::string seen;
    const auto streamed =
        stream_wsl(child.args, std::chrono::seconds(60), [&](std::string_view chunk, bool) { seen += chunk; });
    ASSERT_TRUE(streamed) << error_text(streamed.error());
    EXPECT_EQ(seen, "null\n");
    EXPECT_EQ(streamed->stdout_data, "null\n");

    const auto captured = run_wsl(child.args, std::chrono::seconds(60));
    ASSERT_TRUE(captured) << error_text(captured.error());
    EXPECT_EQ(captured->stdout_data, "null\n");

    auto started = start_wsl(child.args);
    ASSERT_TRUE(started) << error_text(started.error());
    const auto waited = (*started)->wait(std::chrono::seconds(60));
    ASSERT_TRUE(waited) << error_text(waited.error());
    EXPECT_EQ(waited->stdout_data, "null\n");
}

TEST_F(WslStream, EndedAtItsDeadline) {
    // A child that never ends by itself: its line still arrives, then the deadline ends it.
    const auto child = test_os::child(test_os::Child::ReadyThenLoop);
    testing::set_wsl_program(child.program);
    std::string seen;
    const auto run =
        stream_wsl(child.args, std::chrono::milliseconds(1500), [&](std::string_view chunk, bool) { seen += chunk; });
    ASSERT_TRUE(run) << error_text(run.error());
    EXPECT_TRUE(run->timed_out);
    EXPECT_FALSE(run->success());
    EXPECT_TRUE(seen.starts_with("ready")) << seen;
}

// Pulled output: standard output and standard error apart, the exit polled by the caller.
TEST_F(WslStream, PulledOutputKeepsErrorsApart) {
    const auto child = test_os::child(test_os::Child::OutErrExit3);
    testing::set_wsl_program(child.program);
    auto opened = open_wsl_stdout(child.args);
    ASSERT_TRUE(opened) << error_text(opened.error());
    const auto read_all = [](auto read) {
        std::string seen;
        char buffer[2];
        for (;;) {
            auto got = read(buffer, sizeof buffer);
            EXPECT_TRUE(got) << error_text(got.error());
            if (!got || *got == 0) return seen;
            seen.append(buffer, *got);
        }
    };
    EXPECT_EQ(read_all([&](char* b, std::size_t n) { return (*opened)->read(b, n); }), "out\n");
    EXPECT_EQ(read_all([&](char* b, std::size_t n) { return (*opened)->read_error(b, n); }), "err");
    Result<std::optional<PipedChild::Exit>> exit;
    // The streams have ended with the child: its status follows.
    while ((exit = (*opened)->poll_exit()) && !*exit) std::this_thread::yield();
    ASSERT_TRUE(exit) << error_text(exit.error());
    EXPECT_EQ((*exit)->code, 3);
}

TEST_F(WslStream, PulledOutputChildReadsTheNullDevice) {
    // Nothing is sent to the reader: it gets the null device, where a plain piped child gets
    // a pipe.
    const auto child = test_os::child(test_os::Child::StdinKind);
    const auto output_of = [](auto read) {
        std::string seen;
        char buffer[16];
        for (;;) {
            auto got = read(buffer, sizeof buffer);
            if (!got || *got == 0) return seen;
            seen.append(buffer, *got);
        }
    };
    testing::set_wsl_program(child.program);
    auto opened = open_wsl_stdout(child.args);
    ASSERT_TRUE(opened) << error_text(opened.error());
    EXPECT_EQ(output_of([&](char* b, std::size_t n) { return (*opened)->read(b, n); }), "null\n");

    auto piped = spawn_piped_process(child);
    ASSERT_TRUE(piped) << error_text(piped.error());
    (*piped)->close_input();
    std::string seen;
    while (auto chunk = (*piped)->read_output(std::chrono::seconds(30))) seen += *chunk;
    EXPECT_EQ(seen, "pipe\n");
}

TEST_F(WslStream, PulledOutputEndsWhenKilled) {
    const auto child = test_os::child(test_os::Child::ReadyThenLoop);
    testing::set_wsl_program(child.program);
    auto opened = open_wsl_stdout(child.args);
    ASSERT_TRUE(opened) << error_text(opened.error());
    char buffer[64];
    auto got = (*opened)->read(buffer, sizeof buffer);
    ASSERT_TRUE(got && *got > 0);
    EXPECT_TRUE(std::string(buffer, *got).starts_with("r"));
    auto running = (*opened)->poll_exit();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);
    (*opened)->kill();
    // Killed: the output ends and the status says it did not end by itself.
    while ((got = (*opened)->read(buffer, sizeof buffer)) && *got > 0) {
    }
    EXPECT_TRUE(got);
    auto ended = (*opened)->poll_exit();
    ASSERT_TRUE(ended && *ended);
    EXPECT_FALSE((*ended)->code);
}

// A child whose streams have ended, answering the status reads it is given in turn (the last
// one again once they run out).
class EndedStreamsChild final : public PipedChild {
  public:
    explicit EndedStreamsChild(std::vector<Result<std::optional<Exit>>> statuses) : m_statuses(std::move(statuses)) {}
    std::int64_t pid() const override { return 4242; }
    bool has_output_pipe() const override { return true; }
    bool has_input_pipe() const override { return false; }
    Result<void> write_input(std::string_view) override { return ok(); }
    std::optional<std::string> read_output(std::chrono::milliseconds) override { return std::nullopt; }
    void kill_tree() override {}
    std::optional<Exit> exit_status() override { return Exit{}; }
    Result<std::optional<Exit>> try_exit_status() override {
        ++reads;
        const auto& next = m_statuses[std::min(m_next, m_statuses.size() - 1)];
        ++m_next;
        return next;
    }
    void close_input() override {}
    int reads = 0;

  private:
    std::vector<Result<std::optional<Exit>>> m_statuses;
    std::size_t m_next = 0;
};

TEST(StreamedExit, TheExitAfterTheOutputIsWaitedForAndAnUnreadableStatusIsAnError) {
    using Status = Result<std::optional<PipedChild::Exit>>;
    const auto running = Status(std::optional<PipedChild::Exit>());
    const auto exited = [](std::optional<int> code) { return Status(std::optional(PipedChild::Exit{code})); };
    const auto later = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    struct Case {
        const char* name;
        std::vector<Status> statuses;
        std::chrono::steady_clock::time_point until;
        std::optional<int> code; // the exit code expected; none: no exit (the deadline came)
        bool exits;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"exit follows a moment later", {running, running, exited(3)}, later, 3, true, false},
        {"ended without a code", {exited(std::nullopt)}, later, std::nullopt, true, false},
        // Not a run that failed with an unknown code: there is no exit to judge it by.
        {"status cannot be read",
         {running, Status(AppError::message("status gone"))},
         later,
         std::nullopt,
         false,
         true},
        {"deadline passed first", {running}, past, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EndedStreamsChild child(c.statuses);
        const auto got = wait_streamed_exit(child, c.until);
        ASSERT_EQ(got.has_value(), !c.fails);
        if (c.fails) {
            EXPECT_NE(error_text(got.error()).find("status gone"), std::string::npos);
            continue;
        }
        ASSERT_EQ(got->has_value(), c.exits);
        if (c.exits) {
            EXPECT_EQ((*got)->code, c.code);
        }
    }
}

TEST_F(WslStream, AMissingProgramIsAStartError) {
    testing::set_wsl_program(m_home.path() / "no-such-wsl.exe");
    EXPECT_FALSE(stream_wsl({}, std::chrono::seconds(5), [](std::string_view, bool) {}));
    EXPECT_FALSE(open_wsl_stdout({}));
}

} // namespace
} // namespace quvix::platform
