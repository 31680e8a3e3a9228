#pragma once
// The Windows update road on the engine: the plan, staging into the download cache (with
// progress, pause, resume and cancel) and the perform flow, which stages again, checks the
// page's expectation against a fresh look, and installs by MSIX sideload or the journaled
// portable route (the fallback when the sideload fails, is unhealthy or lacks frameworks).

#include <functional>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "services/desktop_app_manager/manager_error.h"
#include "services/desktop_app_manager/operation_lock.h"
#include "services/desktop_app_manager/win_flows.h"

namespace quvix::services::desktop_app_manager {

struct WinPerformExpectation {
    std::optional<std::string> current_version;
    std::string latest_version;
    std::string package_moniker;
    std::string route;
};
std::optional<WinPerformExpectation> read_win_perform_expectation(const Json& v);
Json win_perform_expectation_json(const WinPerformExpectation& e);

// An older release the user picked: the asset chosen, the install found when the choice was
// made, and whether the installed release is kept from updating itself (it would otherwise
// replace the chosen release with the newest at its first start).
struct ReleaseAssetSelection {
    std::string release_tag;
    std::string version;
    std::string asset_name;
    std::string architecture; // "arm64" or "x64"
    std::string format = "msix";
    std::optional<std::string> package_version;
    std::optional<std::string> local_path;
    std::optional<std::string> local_file_name;
};
Json release_asset_selection_json(const ReleaseAssetSelection& s);

struct HistoricalExpectation {
    std::optional<std::string> current_path;
    std::optional<std::string> current_version;
    std::optional<std::string> current_source;
    bool operator==(const HistoricalExpectation&) const = default;
};
// {"platform": "windows", "currentPath", "currentVersion", "currentSource"}.
Json historical_expectation_json(const HistoricalExpectation& e);
// None unless platform is "windows" and each of the three is a string or null.
std::optional<HistoricalExpectation> read_historical_expectation(const Json& v);

struct HistoricalInstall {
    ReleaseAssetSelection selection;
    bool block_updates = true;
    HistoricalExpectation expectation;
    std::optional<std::string> install_root;
};
Json historical_install_json(const HistoricalInstall& h);

// What the page sends to install a picked release: its tag, the update block and the
// expectation the plan showed. A resumed download is the same choice only when all three
// (and the install root) are unchanged.
struct HistoricalInstallRequest {
    std::string release_tag;
    bool block_updates = true;
    HistoricalExpectation expectation;
};
std::optional<HistoricalInstallRequest> read_historical_install_request(const Json& v);
Json historical_install_request_json(const HistoricalInstallRequest& r, const std::optional<std::string>& install_root);

// What the flows report back while they run: the phase and the download's progress.
struct WindowsFlowHooks {
    std::function<void(OperationPhase)> set_phase;
    std::function<void(const DownloadProgress&)> progress;
    OperationLock* lock = nullptr;
    std::string token;
    // The picked release once it is known (the snapshot's `historical`).
    std::function<void(const HistoricalInstall&)> historical;
};

// With a release tag the plan is for that older release and carries its `historical` record.
ManagerResult<Json> plan_windows_update(WindowsEngine& engine, const WindowsInstallContext& context,
                                        const std::string& install_mode,
                                        const std::optional<std::string>& release_tag = std::nullopt);
ManagerResult<Json> stage_windows_update(WindowsEngine& engine, const WindowsInstallContext& context,
                                         const std::string& install_mode, const WindowsFlowHooks& hooks);
ManagerResult<Json> perform_windows_update(WindowsEngine& engine, const WindowsInstallContext& context,
                                           const std::string& install_mode, const WinPerformExpectation& expected,
                                           const WindowsFlowHooks& hooks,
                                           const std::optional<HistoricalInstallRequest>& historical = std::nullopt);

} // namespace quvix::services::desktop_app_manager
