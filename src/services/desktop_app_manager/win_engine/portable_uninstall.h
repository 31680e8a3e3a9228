#pragma once
// Removing a portable install with its Start Menu shortcut and Apps & Features entry, and
// setting the Codex home aside when the user asks for a purge. Trees are deleted only when
// they are no protected place, and the Codex home is never deleted: the CLI keeps its login,
// configuration and sessions there, so a purge moves it to a dated folder beside it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "services/desktop_app_manager/win_engine/engine_error.h"
#include "services/desktop_app_manager/win_engine/portable_ops.h"

namespace quvix::services::desktop_app_manager::win_engine {

inline constexpr std::string_view kPortableUninstallKey =
    "HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Codex";

struct PortableShellSeams {
    std::function<EngineResult<void>(int, const std::filesystem::path&)> close_processes;
    // Runs a script of the portable steps and gives its trimmed standard output.
    std::function<EngineResult<std::string>(const std::string& script)> run_powershell;
    std::function<std::optional<std::string>(std::string_view name)> env; // empty values count as unset
    std::function<std::chrono::system_clock::time_point()> now;
    PortableFsSeams fs = default_portable_fs_seams();
};

struct PortableUninstallReport {
    bool partial = false;
    std::string install_root;
    bool removed_files = false;
    bool removed_shortcut = false;
    bool removed_uninstall_entry = false;
    bool purged_user_data = false;
    std::string message;
    std::vector<std::string> notes;
};

// Why `path` must never be deleted as a whole (a disk root, a protected system place, the
// user's profile or one of its ancestors, a known folder), or none.
std::optional<std::string> deletion_refusal(const std::filesystem::path& path, const PortableShellSeams& seams);

std::optional<std::filesystem::path> portable_shortcut_path(const PortableShellSeams& seams);
EngineResult<bool> create_portable_start_menu_shortcut(const std::filesystem::path& install_root,
                                                       const PortableShellSeams& seams);
// The command Apps & Features runs, also after the manager is gone.
std::string portable_uninstall_command(const std::filesystem::path& install_root);
EngineResult<bool> create_portable_uninstall_entry(const std::filesystem::path& install_root, std::string_view version,
                                                   std::uint64_t size_kib, const PortableShellSeams& seams);

// `codex_home` is the home the manager's resolver gives; without one the purge is noted as
// impossible. True when the home was moved aside; the note names where.
EngineResult<bool> purge_codex_user_data(const std::optional<std::filesystem::path>& codex_home,
                                         std::vector<std::string>& notes, const PortableShellSeams& seams);
PortableUninstallReport remove_portable_shell_entries(bool purge_user_data,
                                                      const std::optional<std::filesystem::path>& codex_home,
                                                      const PortableShellSeams& seams);
EngineResult<PortableUninstallReport> uninstall_portable_codex(const std::filesystem::path& install_root,
                                                               bool purge_user_data,
                                                               const std::optional<std::filesystem::path>& codex_home,
                                                               const PortableShellSeams& seams);

} // namespace quvix::services::desktop_app_manager::win_engine
