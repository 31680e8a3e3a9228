// The close sequence an install folder's processes go through, over stand-in processes: what
// the force step could not do is in the log before the last wait starts, so a caller waiting
// those seconds already sees which process was not ended (on Linux and under Wine alike).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/install_processes.h"
#include "platform/install_processes_detail.h"
#include "support/log_capture.h"

namespace quvix::platform {
namespace {
using namespace std::chrono_literals;

class StandInInstallProcess final : public detail::HeldInstallProcess {
  public:
    StandInInstallProcess(std::uint32_t pid, std::optional<std::string> refusal, const test::TargetLogCapture& log)
        : m_pid(pid), m_refusal(std::move(refusal)), m_log(log) {}
    std::uint32_t pid() const override { return m_pid; }
    bool running() const override {
        if (m_forced) log_seen_after_force = m_log.lines();
        return m_alive;
    }
    std::optional<std::string> force_close() override {
        m_forced = true;
        if (!m_refusal) m_alive = false;
        return m_refusal;
    }
    mutable std::vector<std::string> log_seen_after_force;

  private:
    std::uint32_t m_pid;
    std::optional<std::string> m_refusal; // none: the force ends it
    const test::TargetLogCapture& m_log;
    bool m_alive = true;
    bool m_forced = false;
};

TEST(InstallClose, TheForceStepsWarningsAreLoggedBeforeTheLastWait) {
    test::TargetLogCapture log("codex_win_engine::windows_process::imp");
    const std::string refused =
        "managed install process cannot be force-closed without PROCESS_TERMINATE access pid=77";
    const std::string failed = "force-close managed install process failed pid=78 error=Access is denied.";
    detail::HeldInstallProcesses held;
    held.push_back(std::make_unique<StandInInstallProcess>(4242, std::nullopt, log));
    held.push_back(std::make_unique<StandInInstallProcess>(77, refused, log));
    held.push_back(std::make_unique<StandInInstallProcess>(78, failed, log));
    const auto& last = static_cast<const StandInInstallProcess&>(*held.back());

    // The close request reaches the stand-ins only (never the system's processes of those
    // ids), once, before anything is forced.
    std::vector<std::uint32_t> asked;
    std::size_t log_lines_when_asked = 99;
    const detail::CloseRequest ask = [&](const detail::HeldInstallProcesses& processes) {
        for (const auto& p : processes) asked.push_back(p->pid());
        log_lines_when_asked = log.lines().size();
    };
    // No grace and no wait after the force: each list is still looked at once.
    const auto report = detail::close_held_install_processes(held, ask, 0s, 0s);
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{4242, 77, 78}));
    EXPECT_EQ(log_lines_when_asked, 0u);
    EXPECT_EQ(report.found, (std::vector<std::uint32_t>{4242, 77, 78}));
    EXPECT_EQ(report.forced, (std::vector<std::uint32_t>{4242, 77, 78}));
    EXPECT_EQ(report.remaining, (std::vector<std::uint32_t>{77, 78}));
    const std::vector<std::string> warnings = {"warning " + refused, "warning " + failed};
    // What the log held when the last wait looked at the survivor: both lines, once each.
    EXPECT_EQ(last.log_seen_after_force, warnings);
    EXPECT_EQ(log.lines(), warnings);
}

} // namespace
} // namespace quvix::platform
