#pragma once
// Whether a folder is a safe place for a portable Codex install: not a system folder or a
// disk root, empty or already Codex, writable with folder renames, and with room to spare.
// The same protected-location rules guard every tree the manager may delete (adopted paths,
// recovered transactions).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "services/desktop_app_manager/manager_error.h"

namespace quvix::services::desktop_app_manager {

inline constexpr std::uint64_t kMinimumInstallFreeBytes = 1073741824ull;

std::string path_compare_form(std::string_view path);
bool is_disk_root(const std::filesystem::path& path);
bool is_protected_location(const std::filesystem::path& path);
ManagerResult<bool> inspect_directory_emptiness(const std::filesystem::path& path);

// `is_portable_codex_dir` comes from the engine (a folder holding a portable Codex).
ManagerResult<std::string>
validate_install_root(std::string_view root,
                      const std::function<bool(const std::filesystem::path&)>& is_portable_codex_dir);

// True when no component of the absolute path is a symbolic link (or junction).
bool path_free_of_links(const std::filesystem::path& path);

namespace detail {
// The text the rename probe fails with when a test has set one (install_location_testing.h);
// empty in the program: the probe runs for real.
struct InstallProbeFault {
    std::mutex mutex;
    std::string text;
};
InstallProbeFault& install_probe_fault();
} // namespace detail

} // namespace quvix::services::desktop_app_manager
