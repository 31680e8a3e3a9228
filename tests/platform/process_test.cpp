// Child processes, on every OS: the same cases run against the Linux and the Windows
// implementation, with the child programs of os_support.h.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "platform/current_process.h"
#include "platform/fake/testing.h"
#include "platform/os_support.h"
#include "platform/process.h"
#include "platform/process_query.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

using namespace std::chrono_literals;
using test_os::Child;

ProcessOutput run_ok(const SpawnOptions& o) {
    auto r = run_process(o);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    return r ? *r : ProcessOutput{};
}

void wait_until_gone(std::int64_t pid) {
    // An orphan is reaped by whoever adopted it; allow a moment for that.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (test_os::process_is_running(pid) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(test_os::process_is_running(pid)) << pid;
}

TEST(PlatformProcess, CapturesBothStreamsAndTheExitCode) {
    auto out = run_ok(test_os::child(Child::OutErrExit3));
    EXPECT_EQ(out.stdout_data, "out\n");
    EXPECT_EQ(out.stderr_data, "err");
    EXPECT_EQ(out.exit_code, 3);
    EXPECT_FALSE(out.success());
    EXPECT_FALSE(out.timed_out);

    auto fine = run_ok(test_os::child(Child::ExitZero));
    EXPECT_TRUE(fine.success());
}

TEST(PlatformProcess, AStandardErrorFloodBeforeAnyOutputDoesNotStallTheChild) {
    // More than a pipe holds goes to standard error first: a reader that waited for standard
    // output alone would never see the child finish.
    auto out = run_ok(test_os::child(Child::ErrFloodThenOut));
    EXPECT_EQ(out.stderr_data, std::string(300000, 'e'));
    EXPECT_EQ(out.stdout_data, "out");
    EXPECT_TRUE(out.success());
}

TEST(PlatformProcess, ArgumentsArriveUnchanged) {
    // Blanks, quotes, trailing backslashes and shell characters each stay one argument.
    const std::vector<std::string> args = {"plain",   "two words",     "",         "quo\"te", "\"whole\"",
                                           "trail\\", "trail space\\", "a\\\\\"b", "%PATH%",  "^&|<>",
                                           "$HOME",   "tab\there",     "中文 ünï"};
    auto o = test_os::child(Child::PrintArgs);
    o.args.insert(o.args.end(), args.begin(), args.end());
    auto out = run_ok(o);
    std::string expected;
    for (const auto& a : args) expected += a + std::string(1, '\0');
    EXPECT_EQ(out.stdout_data, expected);
}

TEST(PlatformProcess, StdinEnvAndWorkingDirectory) {
    test::TempDir dir;
    // More than a pipe buffer each way, so writing and reading must interleave.
    std::string big(300 * 1024, 'x');
    auto o = test_os::child(Child::EchoStdinEnvCwd);
    o.stdin_data = big;
    o.env_set = {{"QUVIX_A", "value a"}, {"QUVIX_GONE", "x"}};
    o.env_remove = {"QUVIX_GONE"};
    o.cwd = dir.path();
    auto out = run_ok(o);
    EXPECT_EQ(out.stdout_data.size(), big.size());
    EXPECT_EQ(out.stdout_data, big);
    auto second_bar = out.stderr_data.find('|', out.stderr_data.find('|') + 1);
    ASSERT_NE(second_bar, std::string::npos) << out.stderr_data;
    EXPECT_EQ(out.stderr_data.substr(0, second_bar), "value a|unset");
    auto cwd = out.stderr_data.substr(second_bar + 1);
    std::u8string cwd8(cwd.begin(), cwd.end());
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(cwd8), dir.path())) << out.stderr_data;

    // Without stdin data the child reads end-of-file at once instead of hanging.
    auto eof = run_ok(test_os::child(Child::ReadToEndThenDone));
    EXPECT_EQ(eof.stdout_data, "done\n");

    // A child that never reads its input must not make the write fail or stop us.
    auto ignoring = test_os::child(Child::OutErrExit3);
    ignoring.stdin_data = big;
    EXPECT_EQ(run_ok(ignoring).stdout_data, "out\n");
}

// A lock file's owner is taken as gone only on the system's word: an ended process is, a
// running one, this one and id 0 are not.
TEST(PlatformProcess, OnlyAnEndedProcessIsKnownGone) {
    EXPECT_FALSE(process_known_gone(0));
    EXPECT_FALSE(process_known_gone(current_process_id()));
    auto running = spawn_process(test_os::child(Child::ReadyThenLoop));
    ASSERT_TRUE(running) << running.error().display();
    EXPECT_FALSE(process_known_gone(static_cast<std::uint32_t>((*running)->pid())));
    (*running)->kill_tree(0ms);
    (void)(*running)->wait(10s);

    auto ended = spawn_process(test_os::child(Child::ExitZero));
    ASSERT_TRUE(ended) << ended.error().display();
    const auto pid = static_cast<std::uint32_t>((*ended)->pid());
    ASSERT_TRUE((*ended)->wait(10s));
    EXPECT_TRUE(process_known_gone(pid));
}

TEST(PlatformProcess, OutputBeyondTheCapIsDiscarded) {
    auto o = test_os::child(Child::Zeros100000);
    o.max_output_bytes = 1000;
    auto out = run_ok(o);
    EXPECT_EQ(out.stdout_data, std::string(1000, '\0'));
    EXPECT_TRUE(out.success());
}

TEST(PlatformProcess, TimeoutEndsTheWholeGroup) {
    auto o = test_os::child(Child::GrandchildThenWait);
    o.timeout = test_os::startup_allowance() + 300ms;
    auto start = std::chrono::steady_clock::now();
    auto out = run_ok(o);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(out.timed_out);
    EXPECT_FALSE(out.success());
    EXPECT_EQ(out.exit_code, std::nullopt);
    EXPECT_LT(elapsed, 10s);
    wait_until_gone(std::stol(out.stdout_data));
}

// A wait the system refuses (it will not say whether the child ended) fails with its own
// words, with or without a deadline; the child is ended with what it started, and nothing of
// its output is passed on as a finished run.
TEST(PlatformProcess, AWaitTheSystemRefusesFailsAndEndsTheChild) {
    testing::ScopedOverrides overrides;
    for (const std::optional<std::chrono::milliseconds> timeout :
         {std::optional(60000ms), std::optional<std::chrono::milliseconds>()}) {
        auto o = test_os::child(Child::ReadyThenLoop);
        testing::fail_process_waits(o.program, 5);
        auto child = spawn_process(o);
        ASSERT_TRUE(child) << child.error().display();
        const auto pid = (*child)->pid();
        auto waited = (*child)->wait(timeout);
        ASSERT_FALSE(waited);
        const std::string text = waited.error().display();
        EXPECT_TRUE(text.starts_with("Failed to wait for command: ") && text.size() > 28) << text;
        wait_until_gone(pid);
    }
}

// A child the system will not end is not waited for without end: a refused wait fails at
// once, and a run past its deadline comes back timed out, without the output the readers
// still hold. Released, the child is ended after all.
TEST(PlatformProcess, AChildThatCannotBeEndedDoesNotHoldTheWait) {
#ifndef _WIN32
    GTEST_SKIP() << "a Linux child's group is ended by a signal the system does not refuse";
#endif
    testing::ScopedOverrides overrides;
    for (const bool refused_wait : {true, false}) {
        auto o = test_os::child(Child::ReadyThenLoop);
        if (refused_wait) testing::fail_process_waits(o.program, 5);
        testing::refuse_process_kills(o.program);
        auto child = spawn_process(o);
        ASSERT_TRUE(child) << child.error().display();
        const auto pid = (*child)->pid();
        auto waited = (*child)->wait(refused_wait ? std::optional<std::chrono::milliseconds>()
                                                  : std::optional(test_os::startup_allowance() + 300ms));
        if (refused_wait) {
            ASSERT_FALSE(waited);
            EXPECT_TRUE(waited.error().display().starts_with("Failed to wait for command: "))
                << waited.error().display();
        } else {
            ASSERT_TRUE(waited) << waited.error().display();
            EXPECT_TRUE(waited->timed_out);
            EXPECT_EQ(waited->exit_code, std::nullopt);
            EXPECT_EQ(waited->stdout_data, "");
        }
        EXPECT_TRUE(test_os::process_is_running(pid));
        testing::clear_overrides();
        child->reset();
        wait_until_gone(pid);
    }
}

// Output that could not be read is not an empty output: the run fails rather than pass
// for a finished one that printed nothing.
TEST(PlatformProcess, AnOutputThatCannotBeReadFailsTheRun) {
#ifndef _WIN32
    GTEST_SKIP() << "the read failure is the Windows pipe's";
#endif
    testing::ScopedOverrides overrides;
    auto o = test_os::child(Child::ExitZero);
    testing::fail_process_reads(o.program, 5);
    auto run = run_process(o);
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().display().starts_with("Failed to read command output: ")) << run.error().display();
}

// A child that exits at once but leaves a process holding its output open is still ended at
// the deadline: the wait does not last as long as the leftover process.
TEST(PlatformProcess, AnOutputHeldOpenByALeftoverProcessEndsAtTheDeadline) {
    auto o = test_os::child(Child::GrandchildThenExit);
    o.timeout = test_os::startup_allowance() + 300ms;
    auto start = std::chrono::steady_clock::now();
    auto out = run_ok(o);
    EXPECT_TRUE(out.timed_out);
    EXPECT_FALSE(out.success());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ASSERT_FALSE(out.stdout_data.empty());
    wait_until_gone(std::stol(out.stdout_data));
}

// A child given up on, at its deadline or at the caller's request, has its tree ended by its
// id (taskkill) while it still runs, before the child alone and its job; what it started goes
// with it.
TEST(PlatformProcess, AChildGivenUpOnHasItsTreeEndedByItsIdFirst) {
#ifndef _WIN32
    GTEST_SKIP() << "a Linux child's group is ended by a signal to the group";
#endif
    testing::ScopedOverrides overrides;
    for (const bool at_deadline : {true, false}) {
        testing::clear_overrides();
        auto o = test_os::child(Child::GrandchildThenWait);
        auto child = spawn_process(o);
        ASSERT_TRUE(child) << child.error().display();
        const auto pid = (*child)->pid();
        if (!at_deadline) {
            test_os::wait_until_has_child(pid);
            (*child)->kill_tree(0ms);
        }
        auto out = (*child)->wait(at_deadline ? std::optional(test_os::startup_allowance() + 300ms)
                                              : std::optional<std::chrono::milliseconds>());
        ASSERT_TRUE(out) << out.error().display();
        EXPECT_EQ(out->timed_out, at_deadline);
        EXPECT_EQ(out->exit_code, std::nullopt);
        EXPECT_EQ(testing::process_trees_ended_by_id(), std::vector<std::int64_t>{pid}) << at_deadline;
        wait_until_gone(pid);
        if (!out->stdout_data.empty()) wait_until_gone(std::stol(out->stdout_data));
    }
}

// A watcher (progress, stall, cancel) is asked while the child runs; its "stop" ends the
// whole group and reads as stopped, not as a time-out or a finished run.
TEST(PlatformProcess, AWatcherIsAskedWhileTheChildRunsAndCanEndItsGroup) {
    auto o = test_os::child(Child::GrandchildThenWait);
    o.timeout = 60s;
    int asked = 0;
    const auto stop_at = std::chrono::steady_clock::now() + test_os::startup_allowance() + 300ms;
    o.keep_running = [&] {
        ++asked;
        return std::chrono::steady_clock::now() < stop_at;
    };
    auto out = run_ok(o);
    EXPECT_TRUE(out.stopped);
    EXPECT_FALSE(out.timed_out);
    EXPECT_FALSE(out.success());
    EXPECT_EQ(out.exit_code, std::nullopt);
    EXPECT_GT(asked, 1);
    if (!out.stdout_data.empty()) wait_until_gone(std::stol(out.stdout_data));

    // A watcher that never says stop leaves an ordinary run unchanged.
    auto quick = test_os::child(Child::OutErrExit3);
    quick.keep_running = [] { return true; };
    auto done = run_ok(quick);
    EXPECT_FALSE(done.stopped);
    EXPECT_EQ(done.exit_code, 3);
}

TEST(PlatformProcess, KillTreeFromTheCallerEndsAChildThatIgnoresPoliteRequests) {
    auto child = spawn_process(test_os::child(Child::ReadyThenLoop));
    ASSERT_TRUE(child.has_value()) << child.error().display();
    auto pid = (*child)->pid();
    test_os::wait_until_ignoring_polite_stop(pid);
    EXPECT_TRUE(test_os::process_is_running(pid));
    (*child)->kill_tree(200ms);
    auto out = (*child)->wait(5s);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->exit_code, std::nullopt);
    EXPECT_EQ(out->signal, test_os::killed_signal());
    EXPECT_FALSE(out->timed_out);
    EXPECT_EQ(out->stdout_data, "ready\n");
    EXPECT_FALSE(test_os::process_is_running(pid));
}

TEST(PlatformProcess, StartFailuresAreClearErrors) {
    const int not_found = test_os::error_codes().file_not_found;
    SpawnOptions missing;
    missing.program = "quvix-no-such-program-xyz";
    auto r = run_process(missing);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::IoContext);
    EXPECT_TRUE(r.error().display().starts_with("failed to start quvix-no-such-program-xyz: ")) << r.error().display();
    EXPECT_TRUE(r.error().display().ends_with(fmt::format("(os error {})", not_found))) << r.error().display();

    SpawnOptions absolute;
    absolute.program = "/nonexistent/dir/tool";
    ASSERT_FALSE(run_process(absolute).has_value());

    // A missing working folder is named as such, not blamed on the program.
    auto in_missing_dir = test_os::child(Child::ExitZero);
    in_missing_dir.cwd = "/nonexistent/dir";
    auto cwd_error = run_process(in_missing_dir);
    ASSERT_FALSE(cwd_error.has_value());
    EXPECT_EQ(cwd_error.error().kind(), AppError::Kind::IoContext);
    EXPECT_TRUE(cwd_error.error().display().starts_with(
        fmt::format("failed to start {} in /nonexistent/dir: ", path_display(in_missing_dir.program.native()))))
        << cwd_error.error().display();

    // The PATH given to the child is the one searched.
    auto on_path = test_os::bare_program_exiting_zero();
    EXPECT_TRUE(run_ok(on_path).success());
    test::TempDir empty;
    on_path.env_set = {{"PATH", path_display(empty.path().native())}};
    EXPECT_FALSE(run_process(on_path).has_value());
}

TEST(PlatformProcess, DecodeKeepsValidUtf8) {
    EXPECT_EQ(decode_process_output(""), "");
    EXPECT_EQ(decode_process_output("ok \xE4\xBD\xA0"), "ok \xE4\xBD\xA0");
}

TEST(PlatformProcess, KillByImageNameEndsMatchingProcessesAndTheirChildren) {
    if (auto why = test_os::image_kill_unavailable()) GTEST_SKIP() << *why;
    test::TempDir dir;
    // A copy under a unique name stands in for the program to end.
    auto child = spawn_process(test_os::grandchild_program_copy(dir.path(), "quvixvictim"));
    ASSERT_TRUE(child.has_value()) << child.error().display();
    test_os::wait_until_has_child((*child)->pid());

    EXPECT_TRUE(kill_processes_by_image_name("QuvixVictim.EXE").has_value());
    auto out = (*child)->wait(5s);
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->timed_out);
    EXPECT_FALSE(out->success());
    EXPECT_EQ(out->signal, test_os::killed_signal());
    wait_until_gone(std::stol(out->stdout_data));
}

// Ending by id reaches a child that ignores polite requests while the caller still holds it.
TEST(PlatformProcess, EndingATreeByIdEndsTheChild) {
#ifndef _WIN32
    GTEST_SKIP() << "a Linux child's group is ended through the child itself";
#endif
    if (auto why = test_os::image_kill_unavailable()) GTEST_SKIP() << *why;
    auto child = spawn_process(test_os::child(Child::ReadyThenLoop));
    ASSERT_TRUE(child.has_value()) << child.error().display();
    const auto pid = (*child)->pid();
    test_os::wait_until_ignoring_polite_stop(pid);
    end_process_tree_by_id(pid);
    wait_until_gone(pid);
    auto out = (*child)->wait(5s);
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->timed_out);
    EXPECT_NE(out->exit_code, 0);
}

} // namespace
} // namespace quvix::platform

namespace quvix::platform {
namespace {

using namespace std::chrono_literals;
using test_os::Child;

// The child's whole output until it ends, then how it ended; bounded so a fault fails
// the test instead of hanging it.
std::pair<std::string, std::optional<PipedChild::Exit>> drain_piped(PipedChild& child) {
    std::string output;
    while (auto chunk = child.read_output(1000ms)) output += *chunk;
    const auto until = std::chrono::steady_clock::now() + 60s;
    std::optional<PipedChild::Exit> exit;
    while (!(exit = child.exit_status()) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return {output, exit};
}

TEST(PlatformPipedChild, ReportsTheExitCodeAndCanJoinStandardError) {
    auto options = test_os::child(Child::OutErrExit3);
    options.error_to_output = true;
    auto joined = spawn_piped_process(options);
    ASSERT_TRUE(joined) << joined.error().display();
    auto [output, exit] = drain_piped(**joined);
    EXPECT_EQ(output, "out\nerr");
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 3);

    // Without the option standard error goes nowhere; a clean end is code 0.
    auto quiet = spawn_piped_process(test_os::child(Child::OutErrExit3));
    ASSERT_TRUE(quiet);
    EXPECT_EQ(drain_piped(**quiet).first, "out\n");
    auto zero = spawn_piped_process(test_os::child(Child::ExitZero));
    ASSERT_TRUE(zero);
    EXPECT_EQ(drain_piped(**zero).second->code, 0);

    // Output sent to the null device: nothing arrives, and more than a pipe holds cannot stop
    // the child.
    auto discarded_options = test_os::child(Child::Zeros100000);
    discarded_options.output_to_null = true;
    auto discarded = spawn_piped_process(discarded_options);
    ASSERT_TRUE(discarded) << discarded.error().display();
    auto [nothing, discarded_exit] = drain_piped(**discarded);
    EXPECT_EQ(nothing, "");
    ASSERT_TRUE(discarded_exit);
    EXPECT_EQ(discarded_exit->code, 0);

    // A child that is ended has no code of its own; it is running until then.
    auto looping = spawn_piped_process(test_os::child(Child::ReadyThenLoop));
    ASSERT_TRUE(looping);
    EXPECT_EQ((*looping)->read_output(30s), "ready\n");
    EXPECT_FALSE((*looping)->exit_status());
    (*looping)->kill_tree();
    auto ended = drain_piped(**looping).second;
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->code);
}

// A processor-time limit bounds a runaway child; one that ends well within it starts, speaks
// and ends exactly as without the limit (on Windows the limit is set on the child's job, and a
// job that refused it must not stop the start or lose its output).
TEST(PlatformPipedChild, ACpuLimitLeavesAChildWithinItAsItWas) {
    auto options = test_os::child(Child::OutErrExit3);
    options.error_to_output = true;
    options.cpu_limit = 30s;
    auto limited = spawn_piped_process(options);
    ASSERT_TRUE(limited) << limited.error().display();
    auto [output, exit] = drain_piped(**limited);
    EXPECT_EQ(output, "out\nerr");
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 3);
}

} // namespace
} // namespace quvix::platform
