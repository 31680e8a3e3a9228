#include "platform/install_processes.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "platform/install_processes_detail.h"

namespace quvix::platform {
namespace {

auto close_step_log() { return core::log::log_target("codex_win_engine::windows_process::imp"); }

using InstallClock = std::chrono::steady_clock;

// Polls every 250 ms (or what is left, when less); the list is looked at once even when the
// period is zero.
bool wait_for_processes_exit(const detail::HeldInstallProcesses& processes, std::chrono::seconds period) {
    const auto deadline = InstallClock::now() + period;
    for (;;) {
        const bool any = std::any_of(processes.begin(), processes.end(), [](const auto& p) { return p->running(); });
        if (!any) return true;
        const auto now = InstallClock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<InstallClock::duration>(deadline - now, std::chrono::milliseconds(250)));
    }
}

std::vector<std::uint32_t> running_install_pids(const detail::HeldInstallProcesses& processes) {
    std::vector<std::uint32_t> pids;
    for (const auto& p : processes)
        if (p->running()) pids.push_back(p->pid());
    return pids;
}

} // namespace

std::string format_pid_list(const std::vector<std::uint32_t>& pids) {
    return fmt::format("[{}]", fmt::join(pids, ", "));
}

Result<std::vector<std::uint32_t>> find_install_processes(const std::filesystem::path& dir) {
    auto held = detail::hold_install_processes(dir);
    if (!held) return std::unexpected(held.error());
    std::vector<std::uint32_t> pids;
    for (const auto& p : *held) pids.push_back(p->pid());
    return pids;
}

Result<bool> any_install_process_running(const std::filesystem::path& dir) {
    auto held = detail::hold_install_processes(dir);
    if (!held) return std::unexpected(held.error());
    return std::any_of(held->begin(), held->end(), [](const auto& p) { return p->running(); });
}

Result<InstallCloseReport> close_install_processes_reporting(const std::filesystem::path& dir,
                                                             std::chrono::seconds grace,
                                                             std::chrono::seconds force_wait) {
    auto held = detail::hold_install_processes(dir);
    if (!held) return std::unexpected(held.error());
    return detail::close_held_install_processes(*held, detail::request_close, grace, force_wait);
}

namespace detail {

InstallCloseReport close_held_install_processes(const HeldInstallProcesses& held, const CloseRequest& ask,
                                                std::chrono::seconds grace, std::chrono::seconds force_wait) {
    InstallCloseReport report;
    for (const auto& p : held) report.found.push_back(p->pid());
    if (held.empty()) return report;
    ask(held);
    if (wait_for_processes_exit(held, grace)) return report;
    for (const auto& p : held) {
        if (!p->running()) continue;
        report.forced.push_back(p->pid());
        if (auto warning = p->force_close()) {
            // Logged now, not after the last wait: while that wait runs (up to five
            // seconds) the log already says which process could not be ended.
            close_step_log()->warn("{}", *warning);
            report.warnings.push_back(std::move(*warning));
        }
    }
    if (!wait_for_processes_exit(held, force_wait)) report.remaining = running_install_pids(held);
    return report;
}

} // namespace detail

std::string install_survivors_message(const std::vector<std::uint32_t>& pids) {
    return fmt::format(
        "managed install process is still running after native close request (pids={}); no files were replaced",
        format_pid_list(pids));
}

} // namespace quvix::platform
