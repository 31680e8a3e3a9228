#pragma once
// Application update as the settings page drives it: look for a newer version (through the
// global proxy, falling back to a direct connection), download its package into memory
// with progress events, and install it.
//
// Invariants and states:
//  1. One update state per process, empty at start and never written to disk: `available`
//     (the outcome of the last successful check) and `downloaded` (the last package that
//     arrived completely and passed its signature check, with its record).
//  2. One mutex guards the state. A check and a download wait for it and hold it across
//     their network work, so two downloads never run at once and a check waits for a
//     running download. An install only tries it, and refuses at once when it is held.
//  3. `downloaded` is only ever replaced by another complete, verified package; it is never
//     cleared, so once a package is held, a check answers its version without asking the
//     endpoint, and a failed install can be asked for again.
//  4. Portable installations are never updated in place.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app/events.h"
#include "app/fifo_mutex.h"
#include "core/codec/json.h"
#include "services/update/updater.h"

namespace quvix::services::app_update {

inline constexpr const char* kProgressEvent = "update-download-progress";
inline constexpr const char* kInstallerArg = "REBOOT=ReallySuppress";
inline constexpr std::chrono::seconds kCheckTimeout{30};
inline constexpr std::chrono::seconds kDownloadTimeout{1800};
inline constexpr std::chrono::milliseconds kProgressInterval{250};
inline constexpr std::chrono::milliseconds kExitPause{100};

// Payload of `update-download-progress`.
struct UpdateDownloadProgress {
    std::string version;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total; // written as null when unknown
    bool operator==(const UpdateDownloadProgress&) const = default;
};
Json write_progress(const UpdateDownloadProgress& progress);

// What the update needs from the rest of the application. Unset members do nothing (no
// proxy, not portable, no window, tray or single-instance lock to release).
struct UpdateEnvironment {
    // The global proxy applied to the shared HTTP client, if any.
    std::function<std::optional<std::string>()> global_proxy;
    std::function<bool()> portable_mode;
    // The preparations before the process is left, in the order they run.
    std::function<void()> save_window_state;
    std::function<void()> remove_tray_icon;
    std::function<void()> release_single_instance;
    // Where the package goes; the platform's installer unless a test replaces it.
    std::function<Result<void>(const update::UpdateRecord&, std::string_view)> install;
};

class AppUpdateService {
  public:
    AppUpdateService(update::UpdaterConfig config, update::HttpFetcher fetcher, app::EventSink& events,
                     UpdateEnvironment environment = {});

    // One check against the endpoint, with the proxy fallback.
    Result<std::optional<update::UpdateRecord>> check_app_update_with_fallback();
    // The version that can be installed, or none.
    Result<std::optional<std::string>> lookup_available_update();
    // Downloads the package of `version` (once); answers the version.
    Result<std::string> fetch_update_package(const std::string& version);
    // One download of one record, with progress events.
    Result<std::string> download_update_with_progress(const update::UpdateRecord& record);
    // Installs the downloaded package of `version`; on Windows a success ends the process.
    Result<bool> install_downloaded_package(const std::string& version);
    // Check, download and install in one: false when there is no newer version.
    Result<bool> install_update_and_restart();

    // For tests: the versions held in the state (waits for the mutex).
    std::optional<std::string> available_version();
    std::optional<std::string> downloaded_version();

  private:
    bool portable() const { return m_env.portable_mode && m_env.portable_mode(); }

    struct Downloaded {
        update::UpdateRecord update;
        std::string bytes;
    };

    update::UpdaterConfig m_config;
    update::HttpFetcher m_fetcher;
    app::EventSink& m_events;
    UpdateEnvironment m_env;
    bool m_platform_installer = false; // the install goes to the platform's installer

    // Waiters take it in the order they asked.
    app::FifoMutex m_state_mutex;
    std::optional<update::UpdateRecord> m_available;
    std::optional<Downloaded> m_downloaded;
};

} // namespace quvix::services::app_update
