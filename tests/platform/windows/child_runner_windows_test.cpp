// The Windows engine's bounded child run and the install folder's close request, with real
// processes of the small helper program under Wine: a cancel raised while the child ends is
// still a cancel, a child given up on is terminated and ended by id while what it started
// still runs (the job takes the rest afterwards), and each held process is asked whether it
// runs once per close request.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/install_processes_detail.h"
#include "platform/os_support.h"
#include "platform/windows/win_text.h"
#include "services/desktop_app_manager/win_engine/child_runner.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path runner_helper() { return platform::executable_path().value().parent_path() / "quvix_win_helper.exe"; }

// The id the helper wrote beside `path` once it runs; none until then.
std::optional<DWORD> started_pid(const fs::path& path) {
    std::ifstream in(fs::path(path.native() + L".started"));
    DWORD pid = 0;
    if (in >> pid) return pid;
    return std::nullopt;
}

bool ends_within(DWORD pid, DWORD ms) {
    platform::win::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    return !process || ::WaitForSingleObject(process.get(), ms) == WAIT_OBJECT_0;
}

struct EnderGuard {
    ~EnderGuard() { replace_child_tree_ender({}); }
};

TEST(ChildRunnerWindows, ACancelRaisedWhileTheChildEndsIsStillACancel) {
    test::TempDir tmp{"quvix-runner"};
    const fs::path go = tmp.path() / "go";
    std::vector<std::int64_t> ended;
    EnderGuard guard;
    replace_child_tree_ender([&](std::int64_t pid) { ended.push_back(pid); });
    std::atomic<bool> cancel{false};
    int calls = 0;
    // Asked once at the start, then in every poll after the exit and deadline checks: from
    // the first poll on, the flag goes up and the child is let go and seen to end before the
    // next poll looks.
    const ProgressSource source = [&]() -> std::uint64_t {
        if (++calls < 2 || cancel.load()) return 0;
        const auto pid = started_pid(go);
        if (!pid) return 0;
        cancel.store(true);
        std::ofstream(go).put('x');
        EXPECT_TRUE(ends_within(*pid, 20000));
        return 0;
    };
    platform::SpawnOptions command;
    command.program = runner_helper();
    command.args = {"wait-file", go.string()};
    auto run = run_child_with_progress(command, RunDeadlines{std::nullopt, 120s}, &cancel, source, {});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(child_run_error_text(run.error()), "process cancelled");
    EXPECT_EQ(ended.size(), 1u);
}

TEST(ChildRunnerWindows, AChildGivenUpOnIsTerminatedAndEndedByIdBeforeItsTreeGoes) {
    test::TempDir tmp{"quvix-runner"};
    const fs::path go = tmp.path() / "never";
    std::atomic<bool> cancel{false};
    const ProgressSource source = [&]() -> std::uint64_t {
        if (started_pid(go)) cancel.store(true);
        return 0;
    };
    std::vector<std::int64_t> ended;
    bool child_terminated = false;
    bool grandchild_running = false;
    EnderGuard guard;
    replace_child_tree_ender([&](std::int64_t pid) {
        ended.push_back(pid);
        platform::win::Handle child(
            ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
        DWORD code = 0;
        child_terminated = child && ::WaitForSingleObject(child.get(), 20000) == WAIT_OBJECT_0 &&
                           ::GetExitCodeProcess(child.get(), &code) && code == 1;
        platform::win::Handle grandchild(::OpenProcess(SYNCHRONIZE, FALSE, *started_pid(go)));
        grandchild_running = grandchild && ::WaitForSingleObject(grandchild.get(), 0) == WAIT_TIMEOUT;
    });
    platform::SpawnOptions command;
    command.program = runner_helper();
    command.args = {"parent-of", go.string()};
    auto run = run_child_with_progress(command, RunDeadlines{std::nullopt, 120s}, &cancel, source, {});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(child_run_error_text(run.error()), "process cancelled");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(child_terminated);
    // The id is ended while the child's own descendants still run: the tree is taskkill's.
    EXPECT_TRUE(grandchild_running);
    // And the job still takes whatever is left once the child was waited for.
    EXPECT_TRUE(ends_within(*started_pid(go), 20000));
}

// A held process that counts how often it is asked whether it runs; its id owns no window.
class CountingProcess final : public platform::detail::HeldInstallProcess {
  public:
    CountingProcess(std::uint32_t pid, bool running, int& asked) : m_pid(pid), m_running(running), m_asked(asked) {}
    std::uint32_t pid() const override { return m_pid; }
    bool running() const override {
        ++m_asked;
        return m_running;
    }
    std::optional<std::string> force_close() override { return std::nullopt; }

  private:
    std::uint32_t m_pid;
    bool m_running;
    int& m_asked;
};

TEST(ChildRunnerWindows, TheCloseRequestAsksEachProcessOnceWhetherItRuns) {
    int asked_running = 0;
    int asked_ended = 0;
    platform::detail::HeldInstallProcesses held;
    // Ids Windows never hands out (they are multiples of four), so no window belongs to them.
    held.push_back(std::make_unique<CountingProcess>(0xFFFFFFF1u, true, asked_running));
    held.push_back(std::make_unique<CountingProcess>(0xFFFFFFF3u, false, asked_ended));
    platform::detail::request_close(held);
    EXPECT_EQ(asked_running, 1);
    EXPECT_EQ(asked_ended, 1);
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
