#include "services/desktop_app_manager/win_engine/update_release.h"

#include <cerrno>
#include <cstdio>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "core/text/uuid.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "services/desktop_app_manager/win_engine/msix_scripts.h"
#include "services/desktop_app_manager/win_engine/portable_msix_install.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace fs = std::filesystem;
namespace {

auto release_log() { return core::log::log_target("codex_win_engine::sys"); }

bool signal_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(platform::entry_status(path, ec));
}

void remove_signal(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

bool release_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view strip_braces(std::string_view text) {
    while (!text.empty() && (text.front() == '{' || text.front() == '}')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '{' || text.back() == '}')) text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<OfflineAppxConflictReport> probe_offline_appx_conflict(PowerShellScriptRunner& runner,
                                                                     const std::string& target_moniker) {
    auto output = runner.run_powershell(PowerShellScriptKind::ConflictProbe, conflict_probe_script(target_moniker),
                                        kPowerShellQueryDeadline);
    if (!output) {
        release_log()->warn("offline AppX conflict probe unavailable; proceeding with verified local MSIX error={}",
                            powershell_error_text(output.error()));
        return std::nullopt;
    }
    auto report = read_offline_appx_conflict_report(*output);
    if (!report) {
        release_log()->warn(
            "offline AppX conflict probe returned invalid JSON; proceeding with verified local MSIX error={}",
            report.error());
        return std::nullopt;
    }
    release_log()->info("offline AppX conflict active={} message={}", report->active, report->message);
    if (!report->active) return std::nullopt;
    return std::move(*report);
}

RecoverySignalFiles recovery_signal_files(const fs::path& dir, const std::string& id) {
    const std::string stem = "codex-offline-appx-" + id;
    return {dir / core::text::path_from_text((stem + ".restore")),
            dir / core::text::path_from_text((stem + ".recovery-started")),
            dir / core::text::path_from_text((stem + ".recovery-done")),
            dir / core::text::path_from_text((stem + ".recovery-timed-out"))};
}

RestoreSignalGuard::~RestoreSignalGuard() {
    if (m_restore.empty()) return;
    {
        // The system's own reason goes into the log: without the file the services wait for
        // the watchdog's ten minutes, and whoever reads the log should see why.
        errno = 0;
        std::FILE* out = platform::open_c_file(m_restore, "wb");
        bool written = out != nullptr && std::fwrite("restore", 1, 7, out) == 7;
        int error = written ? 0 : errno;
        if (out && std::fclose(out) != 0 && written) {
            written = false;
            error = errno;
        }
        if (!written) {
            release_log()->error("signal Windows update service restoration failed path={} error={}",
                                 core::text::path_to_utf8(m_restore),
                                 error != 0 ? IoError::from_errno(error).text() : std::string("write failed"));
            return;
        }
    }
    // The restore watchdog polls every second; the file goes once it has surely been seen.
    std::thread([path = m_restore, after = m_delete_after] {
        std::this_thread::sleep_for(after);
        remove_signal(path);
    }).detach();
}

EngineResult<RestoreSignalGuard> release_windows_update_conflict(PowerShellScriptRunner& runner,
                                                                 const OfflineAppxConflictReport& report,
                                                                 const std::string& target_moniker,
                                                                 const std::function<void()>& on_recovery_ambiguous,
                                                                 const ReleaseOptions& options) {
    if (!report.activityId) return engine_error(WinEngineErrorKind::Install, "SYSTEM AppX conflict had no activity id");
    // Any written form of a UUID will do (hyphenated, 32 plain digits, a URN); the helper gets
    // the text exactly as the probe printed it.
    if (!core::text::parse_uuid_text(strip_braces(*report.activityId)))
        return engine_error(WinEngineErrorKind::Install, "SYSTEM AppX conflict had an invalid activity id");
    std::string file_id = report.fileId.value_or("");
    if (!file_id.empty()) {
        bool hex = file_id.size() >= 40 && file_id.size() <= 128;
        for (char c : file_id) hex = hex && release_hex_digit(c);
        if (!hex) {
            release_log()->warn("AppX conflict event had a non-FileId Path payload; skipping Delivery Optimization "
                                "cache cleanup");
            file_id.clear();
        }
    }
    const auto files = recovery_signal_files(options.signal_dir ? *options.signal_dir : platform::system_temp_dir(),
                                             options.new_id ? options.new_id() : random_install_id());
    const auto deadline = options.now() + kRecoveryReleaseDeadline;
    const auto deadline_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch()).count();
    if (deadline_ms < 0)
        return engine_error(WinEngineErrorKind::Install, "compute AppX recovery deadline: before 1970");
    RecoveryHelperValues values{
        target_moniker,       *report.activityId, file_id,         files.restore,
        files.started,        files.done,         files.timed_out, static_cast<std::uint64_t>(deadline_ms),
        kRestoreWatchdogLimit};
    const std::string launcher = recovery_launcher_script(recovery_helper_script(values));
    // The system's elevation prompt appears during this run: the helper changes nothing
    // unless the user approves it there.
    auto output = runner.run_powershell(PowerShellScriptKind::ElevatedRecovery, launcher, kPowerShellElevatedDeadline);
    std::optional<std::string> failure;
    std::optional<ElevatedRecoveryLaunchReport> launched;
    if (!output) {
        failure = "run administrator-approved offline AppX recovery: " + powershell_error_text(output.error());
    } else if (auto parsed = read_elevated_recovery_launch_report(*output); !parsed) {
        failure = "parse elevated AppX recovery result: " + parsed.error();
    } else {
        launched = std::move(*parsed);
    }
    if (failure) {
        if (signal_exists(files.started) && on_recovery_ambiguous) on_recovery_ambiguous();
        remove_signal(files.started);
        remove_signal(files.timed_out);
        return engine_error(WinEngineErrorKind::Install, *failure);
    }
    if (signal_exists(files.timed_out) && on_recovery_ambiguous) on_recovery_ambiguous();
    remove_signal(files.started);
    remove_signal(files.timed_out);
    if (launched->started && launched->exitCode == 0) {
        release_log()->info("SYSTEM Windows Update deployment was released or had already completed; proceeding "
                            "with verified local MSIX");
        return RestoreSignalGuard(files.restore, options.restore_delete_after);
    }
    if (launched->started) {
        remove_signal(files.restore);
        return engine_error(WinEngineErrorKind::Install,
                            "could not release the exact SYSTEM Windows Update deployment (exit " +
                                std::to_string(launched->exitCode) + ")");
    }
    remove_signal(files.done);
    return engine_error(WinEngineErrorKind::Install,
                        "Windows Update owns this Codex deployment; administrator approval is required to release "
                        "only that transaction. The verified local MSIX remains staged; retry and approve the "
                        "prompt: " +
                            launched->error);
}

} // namespace quvix::services::desktop_app_manager::win_engine
