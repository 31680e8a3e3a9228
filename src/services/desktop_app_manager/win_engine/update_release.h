#pragma once
// Releasing a Windows Update staging of the very package about to be sideloaded: found by a
// read-only probe, released only by an elevated helper the user approves at the system's
// prompt, and every service the helper paused started again by its watchdogs: at once when
// the caller is done (the restore signal), else after ten minutes.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "services/desktop_app_manager/win_engine/engine_records.h"
#include "services/desktop_app_manager/win_engine/powershell.h"

namespace quvix::services::desktop_app_manager::win_engine {

inline constexpr std::chrono::seconds kRecoveryReleaseDeadline{240};
inline constexpr std::chrono::seconds kRestoreWatchdogLimit{600};

// An active conflict, or none (also when the probe could not run or answered nonsense).
std::optional<OfflineAppxConflictReport> probe_offline_appx_conflict(PowerShellScriptRunner& runner,
                                                                     const std::string& target_moniker);

struct RecoverySignalFiles {
    std::filesystem::path restore;
    std::filesystem::path started;
    std::filesystem::path done;
    std::filesystem::path timed_out;
};
// The four files of one release in `dir` (the system's temporary folder), the stem
// "codex-offline-appx-<id>".
RecoverySignalFiles recovery_signal_files(const std::filesystem::path& dir, const std::string& id);

// Writes "restore" to the restore file when dropped, so the paused services start again on
// every way out of the deployment; the file is deleted 10 s later by a detached thread.
class RestoreSignalGuard {
  public:
    explicit RestoreSignalGuard(std::filesystem::path restore_file,
                                std::chrono::milliseconds delete_after = std::chrono::seconds(10))
        : m_restore(std::move(restore_file)), m_delete_after(delete_after) {}
    RestoreSignalGuard(RestoreSignalGuard&& other) noexcept
        : m_restore(std::move(other.m_restore)), m_delete_after(other.m_delete_after) {
        other.m_restore.clear();
    }
    RestoreSignalGuard& operator=(RestoreSignalGuard&&) = delete;
    RestoreSignalGuard(const RestoreSignalGuard&) = delete;
    ~RestoreSignalGuard();
    const std::filesystem::path& restore_file() const { return m_restore; }

  private:
    std::filesystem::path m_restore;
    std::chrono::milliseconds m_delete_after;
};

struct ReleaseOptions {
    // None: the system's temporary folder, looked up only when a release needs it (a missing
    // one must not stop a sideload that has no conflict).
    std::optional<std::filesystem::path> signal_dir;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    std::chrono::milliseconds restore_delete_after = std::chrono::seconds(10);
    std::function<std::string()> new_id; // none: a random version 4 UUID
};

// Runs the approval-gated release; an Install-case error when it was declined or failed.
EngineResult<RestoreSignalGuard> release_windows_update_conflict(PowerShellScriptRunner& runner,
                                                                 const OfflineAppxConflictReport& report,
                                                                 const std::string& target_moniker,
                                                                 const std::function<void()>& on_recovery_ambiguous,
                                                                 const ReleaseOptions& options = {});

} // namespace quvix::services::desktop_app_manager::win_engine
