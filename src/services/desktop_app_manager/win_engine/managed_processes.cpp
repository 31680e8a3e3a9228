#include "services/desktop_app_manager/win_engine/managed_processes.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace fs = std::filesystem;
namespace {

auto managed_process_log() { return core::log::log_target("codex_win_engine::windows_process::imp"); }

} // namespace

NativeInstallClose platform_install_close() {
    return [](const fs::path& dir, std::chrono::seconds grace) {
        return platform::close_install_processes_reporting(dir, grace);
    };
}

EngineResult<void> close_install_folder_processes(const NativeInstallClose& close, int grace, const fs::path& dir) {
    // Everything under the folder is ended by force after the grace: a disk root or a
    // relative path would reach far more than one application.
    const fs::path normal = dir.lexically_normal();
    if (!normal.is_absolute() || normal.relative_path().empty() || normal.relative_path() == ".")
        return engine_error(WinEngineErrorKind::Install,
                            "refusing to close the processes under " + core::text::path_to_utf8(dir));
    auto report = close(dir, std::chrono::seconds(std::max(grace, 0)));
    if (!report) return engine_error(WinEngineErrorKind::Install, report.error().display());
    // The force step's warnings were logged by the close itself, before its last wait.
    if (!report->remaining.empty())
        return engine_error(WinEngineErrorKind::Install, platform::install_survivors_message(report->remaining));
    if (!report->forced.empty())
        managed_process_log()->warn("managed install processes required native force-close pids={}",
                                    platform::format_pid_list(report->forced));
    return {};
}

EngineResult<bool> find_running_install_processes(const fs::path& dir) {
    auto running = platform::any_install_process_running(dir);
    if (!running) return engine_error(WinEngineErrorKind::Install, running.error().display());
    return *running;
}

} // namespace quvix::services::desktop_app_manager::win_engine
