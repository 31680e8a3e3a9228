// What only the POSIX process wrapper does: signals and a parent without standard
// descriptors.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "platform/process.h"

namespace quvix::platform {
namespace {

using namespace std::chrono_literals;

SpawnOptions linux_test_sh(std::string script) {
    SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", std::move(script)};
    return o;
}

TEST(PlatformProcessLinux, ASignalIsReportedInsteadOfAnExitCode) {
    auto killed = run_process(linux_test_sh("kill -9 $$"));
    ASSERT_TRUE(killed.has_value());
    EXPECT_EQ(killed->exit_code, std::nullopt);
    EXPECT_EQ(killed->signal, SIGKILL);
}

// What a parent without standard descriptors (CI runs tests with no input) must still get
// right. Returns 0, or the number of the first check that failed.
int spawn_with_standard_descriptors_closed() {
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    // 1: a reader sees its input end at once.
    auto reader = run_process(linux_test_sh("cat; echo done"));
    if (!reader || reader->stdout_data != "done\n" || !reader->stderr_data.empty()) return 1;
    // 2: the child's own stdin, stdout and stderr, each where it belongs, while the
    // parent writes to its (closed) stdout and stderr: none of that may reach the child.
    auto o = linux_test_sh("cat; echo err >&2");
    o.stdin_data = "input";
    auto child = spawn_process(o);
    if (!child) return 2;
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) (void)!::write(fd, "stray", 5);
    auto out = (*child)->wait(10s);
    if (!out || out->stdout_data != "input" || out->stderr_data != "err\n" || out->exit_code != 0) return 3;
    return 0;
}

TEST(PlatformProcessLinux, ChildrenGetTheirOwnStdioWhenTheParentHasNone) {
    // The check runs in a fresh copy of this test program (closing our own descriptors
    // would end the test run's output).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(::_exit(spawn_with_standard_descriptors_closed()), ::testing::ExitedWithCode(0), "");
}

TEST(PlatformProcessLinux, StartFailureTexts) {
    SpawnOptions missing;
    missing.program = "quvix-no-such-program-xyz";
    EXPECT_EQ(run_process(missing).error().display(),
              "failed to start quvix-no-such-program-xyz: No such file or directory (os error 2)");
    auto in_missing_dir = linux_test_sh("true");
    in_missing_dir.cwd = "/nonexistent/dir";
    EXPECT_EQ(run_process(in_missing_dir).error().display(),
              "failed to start sh in /nonexistent/dir: No such file or directory (os error 2)");
}

TEST(PlatformProcessLinux, DecodeReplacesInvalidUtf8) { EXPECT_EQ(decode_process_output("a\xFF"), "a\xEF\xBF\xBD"); }

} // namespace
} // namespace quvix::platform
