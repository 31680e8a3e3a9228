#pragma once
// The Windows engine a test puts in place of the system's: scripted answers and a portable
// install into plain folders, so the manager's roads run on any host. Built into the test
// program and into a test build of the application (which a browser test drives as a Windows
// host), never into the application itself.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/desktop_app_manager/win_engine/capability.h"
#include "services/desktop_app_manager/windows_engine.h"

namespace quvix::services::desktop_app_manager {

// The portable install of the fake: `staged` is a folder holding the application tree with a
// "version.txt"; a folder with "Codex.exe" and "version.txt" is a portable Codex.
class FakeWindowsEngine : public WindowsEngine {
  public:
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
    std::expected<std::optional<std::string>, std::string> registered_msix_full_name() override {
        if (registered_full_name && !registered_msix) {
            if (registered_full_name->empty()) return std::unexpected("registered package query failed");
            return *registered_full_name;
        }
        if (!registered_msix) return std::nullopt;
        return release.package_moniker;
    }
    std::expected<MsixRemoveReport, std::string> remove_msix_package() override;
    std::expected<std::optional<std::string>, std::string>
    purge_codex_user_data(const std::filesystem::path& codex_home) override;
    std::expected<std::vector<std::string>, std::string> remove_portable_shell_entries() override;
    std::expected<void, std::string> launch_msix_codex(const InstalledWindowsCodex& installed,
                                                       bool self_updates_disabled) override;
    std::optional<InstalledWindowsCodex> inspect_codex_install_dir(const std::filesystem::path& dir) override;
    std::optional<InstalledWindowsCodex> detect_installed_windows_codex(const std::filesystem::path& root) override;
    std::uint64_t pack_windows_package_version(std::string_view version) override;
    std::expected<PortableInstallResult, std::string>
    install_portable_codex_from_msix(const std::filesystem::path& staged, const std::filesystem::path& install_root,
                                     bool was_running, const PortableInstallObserver& observer) override;
    std::expected<PortableUninstallResult, std::string>
    uninstall_portable_codex(const std::filesystem::path& install_path, bool purge_user_data,
                             const std::optional<std::filesystem::path>& codex_home) override;

    // Called after each move and each observer call, with its name ("moved-old",
    // "observed-AfterMoveOld" ...): a crash test stops the process there.
    std::function<void(std::string_view point)> on_point;
    // The next portable install fails after moving the new tree in (it then rolls back).
    bool fail_after_move_new = false;
    // Scripted answers of the other steps. The package is `release.content_length` bytes,
    // written in four pieces (`served_bytes` instead, when set); its digest is right unless
    // `corrupt_package` is set. The source's texts are the manifest and the checksums line of
    // `release` unless `manifest_text` or `checksums_text` is scripted; `text_error` fails
    // every text fetch. The portable route of a downloaded package installs
    // `portable_payload` (a folder).
    std::optional<std::uint64_t> served_bytes;
    WindowsRelease release = scripted_release();
    std::optional<std::string> manifest_text;
    std::optional<std::string> checksums_text;
    std::optional<std::string> text_error;
    win_engine::InstallRecommendation recommendation = win_engine::InstallRecommendation::MsixPreferred;
    // The capability report's grade of the connection: Unavailable is metered.
    win_engine::InstallCheckState metered_network = win_engine::InstallCheckState::Available;
    bool corrupt_package = false;
    // The signature verdict: trusted with the expected signer unless another `signature_status`
    // than "Valid" is scripted, and a matching identity unless a refusal is scripted;
    // `verify_error` makes the check itself fail.
    std::string signature_status = "Valid";
    std::string identity_name = "OpenAI.Codex"; // the package name read from the staged file
    std::optional<std::string> staged_refusal;
    std::optional<std::string> verify_error;
    std::vector<std::string> missing_frameworks;
    std::optional<MsixSideloadReport> sideload_answer; // none: success
    std::optional<std::string> sideload_error;         // the deployment itself fails, after the hook
    bool healthy = true;
    // Folders under which Codex runs, and scripted failures of the process steps.
    std::vector<std::filesystem::path> running_under;
    std::optional<std::string> running_error;
    std::function<void()> on_running_check;      // as each folder is looked at for a running Codex
    std::optional<std::string> close_error;      // every close_managed_install_processes
    std::optional<std::string> msix_close_error; // close_msix_codex_processes
    // The full name the registration query answers after a sideload that failed; none: the
    // registered package's (none when nothing is registered), "" : the query fails.
    std::optional<std::string> registered_full_name;
    // The portable route reports that it started Codex again; a tree the inspection does not
    // recognise is left when `unrecognisable_install` is set.
    bool relaunch_after_portable = false;
    bool sideload_registers = true; // a successful sideload leaves a package the detection finds
    bool unrecognisable_install = false;
    std::vector<bool> was_running_seen; // the flag of every health check and portable install
    std::filesystem::path portable_payload;
    std::function<void(std::uint64_t)> on_download_piece; // after each piece and its progress report
    std::optional<InstalledWindowsCodex> registered_msix;
    // The removal's answer (none: removed) and a removal that cannot run at all.
    std::optional<MsixRemoveReport> remove_answer;
    std::optional<std::string> remove_error;
    std::vector<std::string> shell_entry_warnings;
    std::function<void()> on_shell_entries; // as the shell entries are removed
    std::function<void()> on_inspect;       // as a folder is inspected for an install
    // The notes of the portable uninstall's shell-entry removal ("Start Menu shortcut cleanup
    // failed: …"); a scripted `purge_error` makes its purge fail too.
    std::vector<std::string> portable_cleanup_notes;
    std::optional<std::string> purge_error;
    std::vector<std::string> calls;
    std::vector<std::string> sideload_targets; // the target moniker of every sideload
    std::vector<CurlProxy> transfer_proxies;   // the proxy of every fetch and download, in order

  private:
    static WindowsRelease scripted_release();
};

} // namespace quvix::services::desktop_app_manager
