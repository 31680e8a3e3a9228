#pragma once
// The Windows engine the manager uses on a Windows host: Windows PowerShell for every AppX
// query and change and the Authenticode verdict, curl for the mirror manifest, the checksums
// and the package, the MSIX read for identity and payload, and the portable copy when
// sideloading is not possible, fails or gives an application that does not start.

#include <filesystem>
#include <functional>
#include <memory>

#include "services/desktop_app_manager/win_engine/authenticode.h"
#include "services/desktop_app_manager/win_engine/curl_transfer.h"
#include "services/desktop_app_manager/win_engine/managed_processes.h"
#include "services/desktop_app_manager/win_engine/msix_ops.h"
#include "services/desktop_app_manager/win_engine/package_download.h"
#include "services/desktop_app_manager/win_engine/portable_ops.h"
#include "services/desktop_app_manager/win_engine/portable_uninstall.h"
#include "services/desktop_app_manager/win_engine/powershell.h"
#include "services/desktop_app_manager/windows_engine.h"

namespace quvix::services::desktop_app_manager::win_engine {

// The package is fit to install only when Windows trusts its Authenticode signature from
// this signer, certified by this authority; a deployment sets its own expectation.
AuthenticodeExpectation default_signer_expectation();

struct SystemEngineConfig {
    std::shared_ptr<PowerShellScriptRunner> powershell;
    CurlProgram curl_text;
    CurlDownloadProgram curl_download;
    AuthenticodeExpectation signer = default_signer_expectation();
    // Environment variables as the shell steps read them (APPDATA, USERPROFILE ...).
    std::function<std::optional<std::string>(std::string_view)> env;
    // Closing the processes under a folder; none: the native close below, with its warnings
    // and the force-closed ids logged.
    std::function<EngineResult<void>(int, const std::filesystem::path&)> close_processes;
    NativeInstallClose native_close = platform_install_close();
    // Whether anything still runs under a folder; none: the platform's process list.
    std::function<EngineResult<bool>(const std::filesystem::path&)> any_running;
    std::function<std::expected<BoundedWaitOutcome, ChildRunError>(platform::SpawnOptions, std::chrono::milliseconds)>
        spawn_and_wait = spawn_and_wait_bounded;
    // The COM activation of an MSIX launch with a debugging port.
    MsixActivator activate = platform_msix_activator();
    PortableFsSeams fs = default_portable_fs_seams();
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// The configuration of this machine: Windows PowerShell and the system's curl.
SystemEngineConfig default_system_engine_config();

class SystemWindowsEngine final : public WindowsEngine {
  public:
    explicit SystemWindowsEngine(SystemEngineConfig config);

    std::expected<void, std::string> close_managed_install_processes(int wait_seconds,
                                                                     const std::filesystem::path& dir) override;
    std::expected<std::string, std::string> fetch_windows_text(const std::string& url, const CurlProxy& proxy) override;
    win_engine::WindowsCapabilityReport probe_windows_capabilities() override;
    std::expected<void, std::string> download_windows_package(const std::string& url,
                                                              const std::filesystem::path& target,
                                                              std::uint64_t size_limit, const CurlProxy& proxy,
                                                              const DownloadProgressCallback& progress) override;
    std::expected<std::string, std::string> compute_file_sha256(const std::filesystem::path& path) override;
    std::expected<StagedPackageVerdict, std::string> verify_staged_package(const std::filesystem::path& staged,
                                                                           const WindowsRelease& release) override;
    std::vector<std::string> precheck_msix_dependencies(const std::filesystem::path& staged) override;
    std::expected<MsixSideloadReport, std::string>
    sideload_msix_package(const std::filesystem::path& staged, const std::string& target_moniker,
                          const std::function<std::expected<void, std::string>()>& before_deploy,
                          const std::function<void()>& on_recovery_ambiguous) override;
    MsixHealthCheck check_msix_health(bool was_running) override;
    std::expected<bool, std::string> find_running_install_processes(const std::filesystem::path& dir) override;
    std::expected<void, std::string> close_msix_codex_processes(int wait_seconds) override;
    std::expected<std::optional<std::string>, std::string> registered_msix_full_name() override;
    std::expected<desktop_app_manager::MsixRemoveReport, std::string> remove_msix_package() override;
    std::expected<std::optional<std::string>, std::string>
    purge_codex_user_data(const std::filesystem::path& codex_home) override;
    std::expected<std::vector<std::string>, std::string> remove_portable_shell_entries() override;
    std::expected<void, std::string> launch_msix_codex(const desktop_app_manager::InstalledWindowsCodex& installed,
                                                       bool self_updates_disabled) override;
    std::optional<desktop_app_manager::InstalledWindowsCodex>
    inspect_codex_install_dir(const std::filesystem::path& dir) override;
    std::optional<desktop_app_manager::InstalledWindowsCodex>
    detect_installed_windows_codex(const std::filesystem::path& root) override;
    std::uint64_t pack_windows_package_version(std::string_view version) override;
    std::expected<PortableInstallResult, std::string>
    install_portable_codex_from_msix(const std::filesystem::path& staged, const std::filesystem::path& install_root,
                                     bool was_running, const PortableInstallObserver& observer) override;
    std::expected<PortableUninstallResult, std::string>
    uninstall_portable_codex(const std::filesystem::path& install_path, bool purge_user_data,
                             const std::optional<std::filesystem::path>& codex_home) override;

  private:
    MsixSystemSeams msix_seams();
    PortableShellSeams shell_seams();

    SystemEngineConfig m_config;
};

} // namespace quvix::services::desktop_app_manager::win_engine
