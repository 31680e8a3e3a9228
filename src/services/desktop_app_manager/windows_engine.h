#pragma once
// What the manager core asks of the Windows engine (detection, the portable route, removal),
// as one interface. The real engine (PowerShell, curl, MSIX) is win_engine/system_engine.h;
// the fake below keeps its state in memory and really moves folders for the portable route.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "services/desktop_app_manager/source_rules.h"
#include "services/desktop_app_manager/win_engine/capability.h"
#include "services/desktop_app_manager/win_engine/engine_records.h"
#include "services/desktop_app_manager/win_engine/mirror_manifest.h"

namespace quvix::services::desktop_app_manager {

// The engine's own records, which the scripts' answers are read into, serve the core as they are.
using win_engine::InstalledWindowsCodex;
using win_engine::MsixRemoveReport;
using win_engine::MsixSideloadReport;
Json installed_windows_codex_json(const InstalledWindowsCodex& installed);

enum class PortableInstallStep : std::uint8_t {
    BeforeMoveOld,
    AfterMoveOld,
    OnMoveNew,
    AfterMoveNew,
    RollbackIntent,
    RollbackEvidence
};
struct PortableInstallEvent {
    PortableInstallStep step;
    bool had_previous = false;
    std::string install_root;
    std::string rollback_place;
    std::string staged_path; // the payload moved into the install root
};
// An engine error's display text on failure.
using PortableInstallObserver = std::function<std::expected<void, std::string>(const PortableInstallEvent&)>;

struct PortableInstallResult {
    std::string install_root;
    std::optional<std::string> backup_path;
    std::vector<std::string> notes;
    bool relaunched = false; // the engine started Codex again because it was running before
    Json report = nullptr;   // the engine's whole report, as the perform result carries it
};

// The engine's report of a portable uninstall. `removed_files` is false when the tree was
// already gone (only the shortcut, the uninstall entry and the purge ran); `partial` when a
// note says some cleanup failed.
struct PortableUninstallResult {
    bool success = false;
    bool partial = false;
    std::string install_root; // empty when only the shell entries were cleaned
    bool removed_files = false;
    bool removed_shortcut = false;
    bool removed_uninstall_entry = false;
    bool purged_user_data = false;
    std::string message;
    std::vector<std::string> notes;
};

// The release the manifest offers this machine, with where its package lies and the digest
// the checksums file gives for it. The page is shown the manifest's release as read.
struct WindowsRelease : win_engine::MirrorWindowsRelease {
    std::string package_url;
    std::string sha256;
    // The architecture the package was chosen for: the matched entry's, else the one written
    // for the default package; empty when the manifest names none.
    std::string package_architecture() const { return matched_architecture.value_or(architecture.value_or("")); }
};

// The checks of a staged package before it may be installed (signature, signer, identity).
struct StagedPackageVerdict {
    Json authenticode = nullptr;
    Json identity = nullptr;
    bool identity_verified = false;
    std::optional<std::string> refusal; // set: the package must not be installed
};

// Called with the bytes in the partial file so far; must not block.
using DownloadProgressCallback = std::function<void(std::uint64_t downloaded)>;

// The post-install health check of a sideloaded package; `reason` says what failed.
struct MsixHealthCheck {
    bool healthy = false;
    std::string reason;
    Json report = nullptr; // the engine's whole report
};

class WindowsEngine {
  public:
    virtual ~WindowsEngine() = default;
    virtual std::expected<void, std::string> close_managed_install_processes(int wait_seconds,
                                                                             const std::filesystem::path& dir) = 0;
    // A small text of the update source (the manifest, the checksums), bounded in size and time.
    virtual std::expected<std::string, std::string> fetch_windows_text(const std::string& url,
                                                                       const CurlProxy& proxy) = 0;
    // The whole capability report: six graded checks ({"state", "detail"} each), the
    // recommendation and the notes. A metered connection is graded "unavailable" there (a fact
    // against a download), one that is not "available".
    virtual win_engine::WindowsCapabilityReport probe_windows_capabilities() = 0;
    // Resumes a partial "<target>.part"; stops when the download flags ask it to.
    virtual std::expected<void, std::string> download_windows_package(const std::string& url,
                                                                      const std::filesystem::path& target,
                                                                      std::uint64_t size_limit, const CurlProxy& proxy,
                                                                      const DownloadProgressCallback& progress) = 0;
    virtual std::expected<std::string, std::string> compute_file_sha256(const std::filesystem::path& path) = 0;
    // Authenticode trusted with the expected signer, then identity, version and architecture.
    virtual std::expected<StagedPackageVerdict, std::string> verify_staged_package(const std::filesystem::path& staged,
                                                                                   const WindowsRelease& release) = 0;
    // The framework packages the staged MSIX needs and the machine lacks.
    virtual std::vector<std::string> precheck_msix_dependencies(const std::filesystem::path& staged) = 0;
    // `target_moniker` is the package the pending update installs: a Windows Update staging
    // of exactly it may be released first, after the user approves; `on_recovery_ambiguous`
    // hears when that release may have changed services without a known outcome.
    virtual std::expected<MsixSideloadReport, std::string>
    sideload_msix_package(const std::filesystem::path& staged, const std::string& target_moniker,
                          const std::function<std::expected<void, std::string>()>& before_deploy,
                          const std::function<void()>& on_recovery_ambiguous) = 0;
    // `was_running`: Codex ran before the install and is started again when healthy.
    virtual MsixHealthCheck check_msix_health(bool was_running) = 0;
    // Whether a process whose image lies under `dir` runs.
    virtual std::expected<bool, std::string> find_running_install_processes(const std::filesystem::path& dir) = 0;
    // Closes every process of the registered Codex package, wherever Windows placed it.
    virtual std::expected<void, std::string> close_msix_codex_processes(int wait_seconds) = 0;
    // The registered Codex package's full name: none when no Codex package is registered, the
    // engine's error text when the registration cannot be read.
    virtual std::expected<std::optional<std::string>, std::string> registered_msix_full_name() = 0;
    virtual std::expected<MsixRemoveReport, std::string> remove_msix_package() = 0;
    // Sets the Codex home it is given (the resolver's answer, never a guess of its own) aside
    // in a dated folder beside it, never deleting it: the CLI's login, configuration and
    // sessions live there. Gives that folder, none when there was no home to move.
    virtual std::expected<std::optional<std::string>, std::string>
    purge_codex_user_data(const std::filesystem::path& codex_home) = 0;
    // The cleanup warnings of removing the Start Menu shortcut and the uninstall entry.
    virtual std::expected<std::vector<std::string>, std::string> remove_portable_shell_entries() = 0;
    virtual std::expected<void, std::string> launch_msix_codex(const InstalledWindowsCodex& installed,
                                                               bool self_updates_disabled) = 0;
    virtual std::optional<InstalledWindowsCodex> inspect_codex_install_dir(const std::filesystem::path& dir) = 0;
    virtual std::optional<InstalledWindowsCodex> detect_installed_windows_codex(const std::filesystem::path& root) = 0;
    virtual std::uint64_t pack_windows_package_version(std::string_view version) = 0;
    // `staged` is the staged package; the portable route extracts it beside the install root.
    virtual std::expected<PortableInstallResult, std::string>
    install_portable_codex_from_msix(const std::filesystem::path& staged, const std::filesystem::path& install_root,
                                     bool was_running, const PortableInstallObserver& observer) = 0;
    // Removes the tree, its Start Menu shortcut and uninstall entry and, when asked, sets the
    // Codex home it is given aside as `purge_codex_user_data` does.
    virtual std::expected<PortableUninstallResult, std::string>
    uninstall_portable_codex(const std::filesystem::path& install_path, bool purge_user_data,
                             const std::optional<std::filesystem::path>& codex_home) = 0;
};

} // namespace quvix::services::desktop_app_manager
