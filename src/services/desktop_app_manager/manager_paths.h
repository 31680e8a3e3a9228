#pragma once
// Where the manager keeps its files, which platform it runs on, and where Codex goes by
// default. Nothing is cached: every call reads the override, the environment and the disk.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host_platform.h"

namespace quvix::services::desktop_app_manager {

struct PlatformInfo {
    platform::HostOs os = platform::HostOs::Unknown;
    platform::HostArch arch = platform::HostArch::Unknown;
    std::string label; // "Windows / X64"
    bool operator==(const PlatformInfo&) const = default;
};

std::string_view platform_os_name(platform::HostOs os);
std::string_view platform_arch_name(platform::HostArch arch);
PlatformInfo make_platform_info(platform::HostOs os, platform::HostArch arch);
PlatformInfo detect_platform();

struct PackagedSmokeRun {
    enum class State : std::uint8_t { NotSmoke, Valid, Invalid } state = State::NotSmoke;
    std::string run_id;
    std::filesystem::path data_dir; // canonical, Valid only
};
PackagedSmokeRun detect_packaged_smoke_run();

// The first folder given in this process is kept; a later one is handed back.
std::optional<std::filesystem::path> set_manager_data_dir_override(std::filesystem::path dir);
std::optional<std::filesystem::path> manager_data_dir();
std::optional<std::filesystem::path> manager_settings_path();
std::optional<std::filesystem::path> manager_provenance_path();
std::filesystem::path manager_staging_dir();
std::filesystem::path manager_download_cache_dir();
// `operation.lock` in the data folder; without one, the per-user runtime folder (or the
// temporary folder) with the fallback name.
std::filesystem::path manager_lock_file_path();

namespace detail {
// The data folder set by set_manager_data_dir_override; manager_paths_testing.h forgets it.
struct ManagerDataDirOverride {
    std::mutex mutex;
    std::optional<std::filesystem::path> dir;
};
ManagerDataDirOverride& manager_data_dir_override();
} // namespace detail

std::string default_install_path(const PlatformInfo& platform);
std::string sanitize_file_name(std::string_view text);

} // namespace quvix::services::desktop_app_manager
