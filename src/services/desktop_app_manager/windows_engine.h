#pragma once
// What the manager core asks of the Windows engine (detection, the portable route, removal),
// as one interface. The real engine (PowerShell, curl, MSIX) is a separate piece of work;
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

namespace quvix::services::desktop_app_manager {

struct InstalledWindowsCodex {
    std::string path;
    std::string version;
    std::optional<std::string> arch;
    std::string source; // "msix" or "portable"
    std::optional<std::string> package_family_name;
    std::optional<std::uint64_t> installed_at;
    bool operator==(const InstalledWindowsCodex&) const = default;
};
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
};

struct PortableUninstallResult {
    bool success = false;
    bool removed_files = false;
    std::vector<std::string> notes;
};

struct MsixRemoveReport {
    bool success = false;
    std::string message;
    std::optional<std::string> raw_error;
    std::vector<std::string> notes;
};

class WindowsEngine {
  public:
    virtual ~WindowsEngine() = default;
    virtual std::expected<void, std::string> close_managed_install_processes(int wait_seconds,
                                                                             const std::filesystem::path& dir) = 0;
    virtual std::expected<MsixRemoveReport, std::string> remove_msix_package() = 0;
    // Removes the Codex home it is given (the resolver's answer, never a guess of its own).
    virtual std::expected<bool, std::string> purge_codex_user_data(const std::filesystem::path& codex_home) = 0;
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
    virtual std::expected<PortableUninstallResult, std::string>
    uninstall_portable_codex(const std::filesystem::path& install_path, bool purge_user_data) = 0;
};

// The portable install of the fake: `staged` is a folder holding the application tree with a
// "version.txt"; a folder with "Codex.exe" and "version.txt" is a portable Codex.
class FakeWindowsEngine : public WindowsEngine {
  public:
    std::expected<void, std::string> close_managed_install_processes(int wait_seconds,
                                                                     const std::filesystem::path& dir) override;
    std::expected<MsixRemoveReport, std::string> remove_msix_package() override;
    std::expected<bool, std::string> purge_codex_user_data(const std::filesystem::path& codex_home) override;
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
    uninstall_portable_codex(const std::filesystem::path& install_path, bool purge_user_data) override;

    // Called after each move and each observer call, with its name ("moved-old",
    // "observed-AfterMoveOld" ...): a crash test stops the process there.
    std::function<void(std::string_view point)> on_point;
    // The next portable install fails after moving the new tree in (it then rolls back).
    bool fail_after_move_new = false;
    // Scripted answers of the other steps.
    std::optional<InstalledWindowsCodex> registered_msix;
    std::vector<std::string> shell_entry_warnings;
    std::optional<std::string> purge_error;
    std::vector<std::string> calls;
};

} // namespace quvix::services::desktop_app_manager
