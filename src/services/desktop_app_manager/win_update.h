#pragma once
// The Windows update road on the engine: the plan, staging into the download cache (with
// progress, pause, resume and cancel) and the perform flow, which stages again, checks the
// page's expectation against a fresh look, and installs by MSIX sideload or the journaled
// portable route (the fallback when the sideload fails, is unhealthy or lacks frameworks).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// What the flows report back while they run: the phase and the download's progress.
struct WindowsFlowHooks {
    std::function<void(OperationPhase)> set_phase;
    std::function<void(const DownloadProgress&)> progress;
    OperationLock* lock = nullptr;
    std::string token;
};

// The manifest's release for this machine, bound to its package address among `urls` (a
// file name ending in ".msix" must be the release's moniker) and to the one digest the
// checksums publish for that moniker; a named package identity must be Codex's.
ManagerResult<WindowsRelease> bind_windows_release(std::string_view manifest_text, std::string_view checksums_text,
                                                   const WindowsSourceUrls& urls);

// Every flow fetches from `urls`, the addresses of the saved update source, through `proxy`.
ManagerResult<Json> plan_windows_update(WindowsEngine& engine, const WindowsSourceUrls& urls,
                                        const WindowsInstallContext& context, const std::string& install_mode,
                                        const CurlProxy& proxy);
ManagerResult<Json> stage_windows_update(WindowsEngine& engine, const WindowsSourceUrls& urls,
                                         const WindowsInstallContext& context, const std::string& install_mode,
                                         const CurlProxy& proxy, const WindowsFlowHooks& hooks);
// Installs only with `confirm`; the expectation is what the user saw in the plan.
ManagerResult<Json> perform_windows_update(WindowsEngine& engine, const WindowsSourceUrls& urls,
                                           const WindowsInstallContext& context, const std::string& install_mode,
                                           bool confirm, const CurlProxy& proxy, const WinPerformExpectation& expected,
                                           const WindowsFlowHooks& hooks);

// Why a background pre-download does not run once the plan is made: Codex is current, or the
// connection is metered (or nobody can tell) while metered downloads are not allowed.
// `metered_state` is the capability report's grade: "unavailable" is a metered connection.
struct AutoStageSkip {
    std::string reason;
    std::string note;
};
std::optional<AutoStageSkip> auto_stage_skip(bool up_to_date, bool allow_metered, std::string_view metered_state);
// The report of a background pre-download that found the operation lock taken.
Json auto_stage_busy_report(bool enabled, bool allow_metered);

// The background pre-download: plans, then stages only when nothing above holds; it never
// installs. Disabled, it makes no plan at all.
ManagerResult<Json> auto_stage_windows_update(WindowsEngine& engine, const WindowsSourceUrls& urls,
                                              const WindowsInstallContext& context, const std::string& install_mode,
                                              const CurlProxy& proxy, bool enabled, bool allow_metered);

// Every package is refused above this size, declared or downloaded (2 GiB).
inline constexpr std::uint64_t kWindowsPackageSizeLimit = 2147483648ULL;

} // namespace quvix::services::desktop_app_manager
