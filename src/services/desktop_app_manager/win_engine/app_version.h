#pragma once
// What is installed where: the application's own name and version from the package.json in
// its "app.asar", the check that a folder really holds the Codex application, and the file
// time of an install location.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/desktop_app_manager/win_engine/engine_records.h"

namespace quvix::services::desktop_app_manager::win_engine {

inline constexpr std::string_view kCodexAppPayloadName = "openai-codex-electron";
inline constexpr std::uint32_t kMaxAsarHeaderBytes = 0x1000000;
// A package.json is small; a damaged archive naming a huge entry is not read into memory.
inline constexpr std::uint64_t kMaxAsarPackageJsonBytes = 4 * 1024 * 1024;

std::optional<PackageJson> read_app_asar_package_json(const std::filesystem::path& asar);
// The three fixed places of "app.asar", then the first one found within six levels.
std::vector<std::filesystem::path> app_payload_candidates(const std::filesystem::path& root);
std::optional<std::string> read_app_payload_version(const std::filesystem::path& root);
std::optional<std::string> read_app_payload_name(const std::filesystem::path& root);
InstalledWindowsCodex prefer_app_payload_version(InstalledWindowsCodex record);
// Whole seconds since 1970 of the last write; none before 1970 or when unreadable.
std::optional<std::uint64_t> file_modified_unix_secs(const std::filesystem::path& path);
// A folder with the entry executable and either the Codex identity in its AppxManifest.xml
// or, without a manifest, the Codex application payload.
std::optional<InstalledWindowsCodex> inspect_codex_install_dir(const std::filesystem::path& dir);

} // namespace quvix::services::desktop_app_manager::win_engine
