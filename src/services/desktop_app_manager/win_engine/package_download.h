#pragma once
// The package download with curl: into "<destination>.part", resumed by Range after a pause,
// stopped by a stall, the pause and cancel flags or the total deadline, and moved to the
// destination only once curl reports it complete. Only one download runs per process.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "services/desktop_app_manager/source_rules.h"
#include "services/desktop_app_manager/win_engine/curl_transfer.h"
#include "services/desktop_app_manager/win_engine/engine_error.h"

namespace quvix::services::desktop_app_manager::win_engine {

inline constexpr std::chrono::seconds kDownloadStallTimeout{120};
inline constexpr std::chrono::seconds kDownloadTotalDeadline{7200};

struct CurlDownloadProgram {
    std::optional<std::filesystem::path> program; // none: located for every run
    std::chrono::milliseconds stall = kDownloadStallTimeout;
    std::chrono::milliseconds total = kDownloadTotalDeadline;
};

// "<name>.part" beside the destination ("download.part" when it has no usable name).
std::filesystem::path partial_download_path(const std::filesystem::path& destination);

EngineResult<void> download_windows_package(const std::string& url, const std::filesystem::path& destination,
                                            std::uint64_t max_bytes, const CurlProxy& proxy,
                                            const std::function<void(std::uint64_t)>& progress,
                                            const CurlDownloadProgram& curl = {});

} // namespace quvix::services::desktop_app_manager::win_engine
