#pragma once
// The portable route: the verified MSIX's application directory extracted and moved into an
// install root of the user's choosing, the previous install kept aside until the new one has
// passed its health check, each move journaled through the caller's observer.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "services/desktop_app_manager/win_engine/engine_error.h"
#include "services/desktop_app_manager/win_engine/portable_ops.h"
#include "services/desktop_app_manager/windows_engine.h"

namespace quvix::services::desktop_app_manager::win_engine {

// A package holding more than this, or more entries, is refused before the disk fills.
inline constexpr std::uint64_t kMaxPortablePayloadBytes = 4ull << 30;
inline constexpr std::size_t kMaxPortableEntries = 100'000;

using PortableStepObserver = std::function<EngineResult<void>(const PortableInstallEvent&)>;

// What the install asks of the system besides files; the Windows engine gives the real ones.
struct PortableInstallSeams {
    // Closes the application's processes running from the directory, waiting up to the seconds given.
    std::function<EngineResult<void>(int, const std::filesystem::path&)> close_processes;
    // The health check: whether the application was left running.
    std::function<EngineResult<bool>(const std::filesystem::path& root, bool process_check, bool relaunch)>
        check_health;
    std::function<EngineResult<bool>(const std::filesystem::path& root)> create_shortcut;
    std::function<EngineResult<bool>(const std::filesystem::path& root, const std::string& version,
                                     std::uint64_t size_kib)>
        create_uninstall_entry;
    std::function<std::optional<std::string>(const std::filesystem::path& root)> read_installed_version;
    std::function<std::string()> new_install_id; // a version 4 UUID
    PortableFsSeams fs = default_portable_fs_seams();
};

struct PortableInstallReport {
    std::string install_root;
    std::optional<std::string> executable_path;
    std::string version;
    std::optional<std::string> backup_path;
    bool shortcut_created = false;
    bool uninstall_entry_created = false;
    bool relaunched = false;
    std::string message;
    std::vector<std::string> notes;
};
Json portable_install_report_json(const PortableInstallReport& report);

struct PortableInstallPaths {
    std::filesystem::path install_root;
    std::filesystem::path install_parent;
    std::filesystem::path staging;
    std::filesystem::path extracted;
    std::filesystem::path payload;
    std::filesystem::path rollback_place;
};
PortableInstallPaths portable_install_paths(const std::filesystem::path& install_root, const std::string& install_id);

// A random version 4 UUID in its 36-character lower-case form.
std::string random_install_id();

EngineResult<PortableInstallReport> install_portable_codex_from_msix(const std::filesystem::path& msix,
                                                                     const std::filesystem::path& install_root,
                                                                     bool process_check, bool relaunch,
                                                                     const PortableStepObserver& observer,
                                                                     const PortableInstallSeams& seams);

// Always an Install-case error describing `cause` and what the rollback achieved.
WinEngineError rollback_portable_install(const std::filesystem::path& install_root,
                                         const std::filesystem::path& rollback_place, bool had_previous,
                                         const PortableStepObserver& observer, const WinEngineError& cause,
                                         const PortableFsSeams& fs);

// The manifest just extracted to `manifest`, read back as UTF-8 text; a failed read is an
// I/O error with the system's own text.
EngineResult<std::string> read_extracted_manifest(const std::filesystem::path& manifest);

// Writes the package's manifest text unchanged as "AppxManifest.xml" at the top of the
// payload, in place of a copy the application folder brought; failures name the system's error.
EngineResult<void> write_portable_manifest(const std::filesystem::path& payload, const std::string& manifest_text);

// Extracts every safe entry of the package into `extracted` and returns the manifest text.
// Entries with a NUL, a root, a drive or a ":" in any component, or that climb out through
// "..", are skipped; an entry marked as a link becomes a plain file holding its target text.
// Nothing is ever written outside `extracted`, and no link is made there.
EngineResult<std::string> extract_msix_payload(const std::filesystem::path& msix,
                                               const std::filesystem::path& extracted);

} // namespace quvix::services::desktop_app_manager::win_engine
