#pragma once
// The SHA-256 of a downloaded package, read in 128 KiB pieces so memory stays flat whatever
// the package's size.

#include <filesystem>
#include <string>

#include "services/desktop_app_manager/win_engine/engine_error.h"

namespace quvix::services::desktop_app_manager::win_engine {

inline constexpr std::size_t kSha256ReadBuffer = 131072;

// 64 lower-case hexadecimal digits; "open {}: {}" or "read {}: {}" in the Io case.
EngineResult<std::string> compute_file_sha256(const std::filesystem::path& path);

} // namespace quvix::services::desktop_app_manager::win_engine
