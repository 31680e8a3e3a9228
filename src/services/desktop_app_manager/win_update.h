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

// What the flows report back while they run: the phase and the download's progress.
struct WindowsFlowHooks {
    std::function<void(OperationPhase)> set_phase;
    std::function<void(const DownloadProgress&)> progress;
    OperationLock* lock = nullptr;
    std::string token;
};

ManagerResult<Json> plan_windows_update(WindowsEngine& engine, const WindowsInstallContext& context,
                                        const std::string& install_mode);
ManagerResult<Json> stage_windows_update(WindowsEngine& engine, const WindowsInstallContext& context,
                                         const std::string& install_mode, const WindowsFlowHooks& hooks);
ManagerResult<Json> perform_windows_update(WindowsEngine& engine, const WindowsInstallContext& context,
                                           const std::string& install_mode, const WinPerformExpectation& expected,
                                           const WindowsFlowHooks& hooks);

} // namespace quvix::services::desktop_app_manager
