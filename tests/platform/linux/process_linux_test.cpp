// What only the POSIX process wrapper does: signals and a parent without standard
// descriptors.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/os_support.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

using namespace std::chrono_literals;

SpawnOptions linux_test_sh(std::string script) {
    SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", std::move(script)};
    return o;
}

// The child's end as exit_status reports it, waiting for it without a fixed pause.
bool eventually_exit(PipedChild& child, std::optional<PipedChild::Exit>& ended) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < give_up) {
        ended = child.exit_status();
        if (ended) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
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

// A piped child with a processor-time limit: it and what it starts run niced, may spend
// that much and are ended past it; no core file is left behind.
TEST(PlatformProcessLinux, APipedChildsTreeGetsTheCpuLimitAndEndsAtIt) {
    SpawnOptions o =
        linux_test_sh("grep -E 'Max (cpu time|core file size)' /proc/$$/limits; cut -d' ' -f19 /proc/$$/stat; "
                      "sh -c \"grep 'Max cpu time' /proc/\\$\\$/limits; cut -d' ' -f19 /proc/\\$\\$/stat\"; "
                      "echo looping; while :; do :; done");
    o.cpu_limit = 1s;
    auto child = spawn_piped_process(o);
    ASSERT_TRUE(child.has_value());
    std::string out;
    // Until the output ends: the loop is stopped by the limit, not by us. The bound only
    // keeps a broken build from hanging the run.
    const auto give_up = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < give_up) {
        auto chunk = (*child)->read_output(1s);
        if (!chunk) break;
        out += *chunk;
    }
    ASSERT_NE(out.find("looping"), std::string::npos) << out;
    std::istringstream lines(out);
    std::vector<std::string> cpu, core, nice;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        if (line.starts_with("Max cpu time"))
            cpu.push_back(w[3] + " " + w[4]);
        else if (line.starts_with("Max core file size"))
            core.push_back(w[4] + " " + w[5]);
        else if (w.size() == 1 && w[0] != "looping")
            nice.push_back(w[0]);
    }
    EXPECT_EQ(cpu, (std::vector<std::string>{"1 2", "1 2"})) << out; // the server and its child
    EXPECT_EQ(core, (std::vector<std::string>{"0 0"})) << out;
    ASSERT_EQ(nice.size(), 2u) << out;
    for (const auto& n : nice) EXPECT_GE(std::stoi(n), 10) << out;
    // Ended by the limit's signal: no exit code of its own.
    std::optional<PipedChild::Exit> ended;
    ASSERT_TRUE(eventually_exit(**child, ended));
    EXPECT_EQ(ended->code, std::nullopt);

    // Without a limit nothing changes.
    auto plain = run_process(linux_test_sh("grep 'Max cpu time' /proc/$$/limits"));
    ASSERT_TRUE(plain.has_value());
    EXPECT_NE(plain->stdout_data.find("unlimited"), std::string::npos) << plain->stdout_data;
}

// The user's application outlives its owner: it runs in a session of its own, and it writes
// its marker only once its standard input ends, which happens after the owner's keeper is
// gone, so a parent-death signal or an ended tree would have stopped it first. An end
// request while it is held still ends it.
TEST(PlatformProcessLinux, TheUsersApplicationOutlivesItsOwnerButNotAnEndRequest) {
    test::TempDir dir;
    const auto marker = dir.path() / "alive";
    SpawnOptions o = linux_test_sh("read line; echo alive > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"");
    o.args.insert(o.args.end(), {"sh", marker.string()});
    o.outlives_program = true;
    auto child = spawn_piped_process(o);
    ASSERT_TRUE(child.has_value()) << child.error().display();
    const auto pid = static_cast<pid_t>((*child)->pid());
    EXPECT_EQ(::getsid(pid), pid);
    child->reset();
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(test::read_text(marker), "alive\n");

    auto held = spawn_piped_process(o);
    ASSERT_TRUE(held.has_value()) << held.error().display();
    (*held)->kill_tree();
    std::optional<PipedChild::Exit> ended;
    ASSERT_TRUE(eventually_exit(**held, ended));
    EXPECT_EQ(ended->code, std::nullopt);
    EXPECT_FALSE(test_os::process_is_running((*held)->pid()));
    held->reset();
}

TEST(PlatformProcessLinux, DecodeReplacesInvalidUtf8) {
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(decode_process_output("a\xFF"), "a" + fffd);
    // An encoded surrogate is three ill-formed bytes, each its own replacement, and a cut
    // sequence at the end is one.
    EXPECT_EQ(decode_process_output("x\xED\xA0\x80y"), "x" + fffd + fffd + fffd + "y");
    EXPECT_EQ(decode_process_output("z\xE4\xBD"), "z" + fffd);
}

} // namespace
} // namespace quvix::platform
