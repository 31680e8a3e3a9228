#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/process.h"

namespace quvix::platform {
namespace {

using namespace std::chrono_literals;

SpawnOptions sh(std::string script) {
    SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", std::move(script)};
    return o;
}

ProcessOutput run_ok(const SpawnOptions& o) {
    auto r = run_process(o);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    return r ? *r : ProcessOutput{};
}

// Running, as opposed to gone or a zombie waiting for a parent that is not us.
bool process_is_running(long pid) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(stat, line))
        return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(PlatformProcess, CapturesBothStreamsAndTheExitCode) {
    auto out = run_ok(sh("printf 'out\\n'; printf 'err' >&2; exit 3"));
    EXPECT_EQ(out.stdout_data, "out\n");
    EXPECT_EQ(out.stderr_data, "err");
    EXPECT_EQ(out.exit_code, 3);
    EXPECT_FALSE(out.success());
    EXPECT_FALSE(out.timed_out);

    auto fine = run_ok(sh("true"));
    EXPECT_TRUE(fine.success());

    auto killed = run_ok(sh("kill -9 $$"));
    EXPECT_EQ(killed.exit_code, std::nullopt);
    EXPECT_EQ(killed.signal, SIGKILL);
}

TEST(PlatformProcess, StdinEnvAndWorkingDirectory) {
    // More than a pipe buffer each way, so writing and reading must interleave.
    std::string big(300 * 1024, 'x');
    auto o = sh("cat; printf '%s|%s|%s' \"$QUVIX_A\" \"${QUVIX_GONE-unset}\" \"$(pwd)\" >&2");
    o.stdin_data = big;
    o.env_set = {{"QUVIX_A", "value a"}, {"QUVIX_GONE", "x"}};
    o.env_remove = {"QUVIX_GONE"};
    o.cwd = "/tmp";
    auto out = run_ok(o);
    EXPECT_EQ(out.stdout_data.size(), big.size());
    EXPECT_EQ(out.stdout_data, big);
    EXPECT_EQ(out.stderr_data, "value a|unset|/tmp");

    // Without stdin data the child reads end-of-file at once instead of hanging.
    auto eof = run_ok(sh("cat; echo done"));
    EXPECT_EQ(eof.stdout_data, "done\n");

    // A child that ignores its input must not make the write fail or kill us with SIGPIPE.
    auto ignoring = sh("exec 0<&-; echo ok");
    ignoring.stdin_data = big;
    EXPECT_EQ(run_ok(ignoring).stdout_data, "ok\n");
}

// What a parent without standard descriptors (CI runs tests with no input) must still get
// right. Returns 0, or the number of the first check that failed.
int spawn_with_standard_descriptors_closed() {
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    // 1: a reader sees its input end at once.
    auto reader = run_process(sh("cat; echo done"));
    if (!reader || reader->stdout_data != "done\n" || !reader->stderr_data.empty()) return 1;
    // 2: the child's own stdin, stdout and stderr, each where it belongs, while the
    // parent writes to its (closed) stdout and stderr: none of that may reach the child.
    auto o = sh("cat; echo err >&2");
    o.stdin_data = "input";
    auto child = spawn_process(o);
    if (!child) return 2;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) (void)!::write(fd, "stray", 5);
    auto out = (*child)->wait(10s);
    if (!out || out->stdout_data != "input" || out->stderr_data != "err\n" || out->exit_code != 0) return 3;
    return 0;
}

TEST(PlatformProcess, ChildrenGetTheirOwnStdioWhenTheParentHasNone) {
    // The check runs in a fresh copy of this test program (closing our own descriptors
    // would end the test run's output).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(::_exit(spawn_with_standard_descriptors_closed()), ::testing::ExitedWithCode(0), "");
}

TEST(PlatformProcess, OutputBeyondTheCapIsDiscarded) {
    auto o = sh("head -c 100000 /dev/zero");
    o.max_output_bytes = 1000;
    auto out = run_ok(o);
    EXPECT_EQ(out.stdout_data.size(), 1000u);
    EXPECT_TRUE(out.success());
}

TEST(PlatformProcess, TimeoutEndsTheWholeGroup) {
    auto o = sh("sleep 30 & echo $!; sleep 30");
    o.timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    auto out = run_ok(o);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(out.timed_out);
    EXPECT_FALSE(out.success());
    EXPECT_LT(elapsed, 10s);
    long grandchild = std::stol(out.stdout_data);
    // The orphan is reaped by whoever adopted it; allow a moment for that.
    for (int i = 0; i < 100 && process_is_running(grandchild); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_is_running(grandchild));
}

TEST(PlatformProcess, KillTreeFromTheCallerEndsAChildThatIgnoresSigterm) {
    auto child = spawn_process(sh("trap '' TERM; echo ready; while :; do sleep 1; done"));
    ASSERT_TRUE(child.has_value()) << child.error().display();
    std::this_thread::sleep_for(100ms);
    auto pid = (*child)->pid();
    EXPECT_TRUE(process_is_running(pid));
    (*child)->kill_tree(200ms);
    auto out = (*child)->wait(5s);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->signal, SIGKILL);
    EXPECT_FALSE(out->timed_out);
    EXPECT_EQ(out->stdout_data, "ready\n");
}

TEST(PlatformProcess, StartFailuresAreClearErrors) {
    SpawnOptions missing;
    missing.program = "quvix-no-such-program-xyz";
    auto r = run_process(missing);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), AppError::Kind::IoContext);
    EXPECT_EQ(r.error().display(),
              "failed to start quvix-no-such-program-xyz: No such file or directory (os error 2)");

    SpawnOptions absolute;
    absolute.program = "/nonexistent/dir/tool";
    ASSERT_FALSE(run_process(absolute).has_value());

    auto in_missing_dir = sh("true");
    in_missing_dir.cwd = "/nonexistent/dir";
    auto cwd_error = run_process(in_missing_dir);
    ASSERT_FALSE(cwd_error.has_value());
    EXPECT_EQ(cwd_error.error().display(),
              "failed to start sh in /nonexistent/dir: No such file or directory (os error 2)");

    // PATH set for the child is the one searched.
    SpawnOptions on_path;
    on_path.program = "sh";
    on_path.args = {"-c", "exit 0"};
    on_path.env_set = {{"PATH", "/nonexistent"}};
    EXPECT_FALSE(run_process(on_path).has_value());
}

TEST(PlatformProcess, DecodeReplacesInvalidUtf8) {
    EXPECT_EQ(decode_process_output("ok \xE4\xBD\xA0"), "ok \xE4\xBD\xA0");
    EXPECT_EQ(decode_process_output("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(PlatformProcess, KillByImageNameEndsMatchingProcessesAndTheirChildren) {
    // A copy of sh under a unique name stands in for the program to end.
    auto dir = std::filesystem::temp_directory_path() / fmt::format("quvix-kill-{}", ::getpid());
    std::filesystem::create_directories(dir);
    auto tool = dir / "quvixvictim";
    std::filesystem::copy_file("/bin/sh", tool, std::filesystem::copy_options::overwrite_existing);
    SpawnOptions o;
    o.program = tool;
    o.args = {"-c", "sleep 30 & echo $!; wait"};
    auto child = spawn_process(o);
    ASSERT_TRUE(child.has_value()) << child.error().display();
    std::this_thread::sleep_for(200ms);

    EXPECT_TRUE(kill_processes_by_image_name("QuvixVictim.EXE").has_value());
    auto out = (*child)->wait(5s);
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->timed_out);
    EXPECT_EQ(out->signal, SIGKILL);
    long grandchild = std::stol(out->stdout_data);
    for (int i = 0; i < 100 && process_is_running(grandchild); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_is_running(grandchild));
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace quvix::platform
