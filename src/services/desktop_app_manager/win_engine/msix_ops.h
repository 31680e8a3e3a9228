#pragma once
// The registered Codex package through Windows PowerShell: detection and its full name, the
// framework precheck, the sideload (after releasing a conflicting Windows Update staging),
// the health check that really starts the application, the removal, the launch and closing
// its processes. Every script comes from msix_scripts.h and answers with one JSON document.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "services/desktop_app_manager/win_engine/child_runner.h"
#include "services/desktop_app_manager/win_engine/engine_records.h"
#include "services/desktop_app_manager/win_engine/powershell.h"
#include "services/desktop_app_manager/win_engine/update_release.h"

namespace quvix::services::desktop_app_manager::win_engine {

// What the operations ask of the system besides PowerShell; tests and the Windows build give
// their own.
struct MsixSystemSeams {
    // Closes the processes running from `dir`, waiting up to `grace` seconds.
    std::function<EngineResult<void>(int grace, const std::filesystem::path& dir)> close_processes;
    std::function<std::expected<BoundedWaitOutcome, ChildRunError>(platform::SpawnOptions, std::chrono::milliseconds)>
        spawn_and_wait = spawn_and_wait_bounded;
};

std::optional<InstalledWindowsCodex> detect_installed_windows_codex(PowerShellScriptRunner& runner,
                                                                    const std::filesystem::path& portable_dir);
EngineResult<std::optional<std::string>> get_registered_msix_full_name(PowerShellScriptRunner& runner);

struct FrameworkPrecheckResult {
    std::vector<std::string> missing;
    std::string message;
    bool determined = false;
    bool ok = true;
};
FrameworkPrecheckResult precheck_msix_dependencies(PowerShellScriptRunner& runner, const std::filesystem::path& msix);

// Called once right before Add-AppxPackage; its error stops the sideload unchanged.
using BeforeDeploy = std::function<EngineResult<void>()>;
EngineResult<MsixSideloadReport>
sideload_msix_package(PowerShellScriptRunner& runner, const std::filesystem::path& msix,
                      const std::string& target_moniker, const std::function<void()>& on_recovery_ambiguous,
                      const BeforeDeploy& before_deploy, const ReleaseOptions& release = {});

struct MsixHealthReport {
    bool healthy = false;
    bool verified = false;
    bool packageRegistered = false;
    std::string status;
    bool statusOk = false;
    bool aumidResolved = false;
    std::vector<std::string> missingDependencies;
    bool activationOk = false;
    std::string failureKind;
    std::string reason;
};
Json msix_health_report_json(const MsixHealthReport& report);
// Never fails: a time-out or a probe that cannot run is an unhealthy report.
MsixHealthReport check_msix_health(PowerShellScriptRunner& runner, const MsixSystemSeams& seams, bool keep_running);
EngineResult<MsixRemoveReport> remove_msix_package(PowerShellScriptRunner& runner);

struct LaunchOptions {
    std::optional<std::uint16_t> remote_debugging_port;
    bool disable_updater = false;
};
// The debugging-port form of an MSIX launch needs COM activation, which only the Windows
// build has; `activate` gives it (AUMID, arguments).
using MsixActivator = std::function<EngineResult<void>(const std::string& aumid, const std::string& arguments)>;
// Windows' application activation manager through the platform, its failures in the launch's
// words; elsewhere an error that activation is not supported on this platform.
MsixActivator platform_msix_activator();
EngineResult<void> launch_msix_codex(PowerShellScriptRunner& runner, const MsixSystemSeams& seams,
                                     const InstalledWindowsCodex& installed, const LaunchOptions& options,
                                     const MsixActivator& activate = {});
EngineResult<void> close_msix_codex_processes(PowerShellScriptRunner& runner, const MsixSystemSeams& seams, int grace);
std::vector<std::string> remote_debugging_args(std::uint16_t port);

// The portable health check: the entry executable is started and must still run after 3 s;
// true when it was left running (relaunch), otherwise it is closed again.
EngineResult<bool>
check_portable_health(const MsixSystemSeams& seams, const std::filesystem::path& install_root, bool process_check,
                      bool relaunch,
                      const std::function<EngineResult<bool>(const std::filesystem::path&)>& any_running);

} // namespace quvix::services::desktop_app_manager::win_engine
