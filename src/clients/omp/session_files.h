#pragma once
// Where Oh My Pi keeps its session files (PI_CODING_AGENT_SESSION_DIR when set, else
// `sessions` in its agent directory) and its session-usage importer configuration. Oh My Pi
// may share a directory with Pi; its own files begin with a "title" line, which tells them
// apart there.

#include <filesystem>

#include "clients/shared/pi_session_files.h"

namespace quvix::clients::omp {

pi_family::PiSessionDirResolution resolve_omp_session_dir();
// Keeps the files whose first line (at most 4,096 bytes, trimmed) is a JSON object with
// `type` "title".
std::vector<std::filesystem::path> keep_omp_titled_files(std::vector<std::filesystem::path> files);
pi_family::PiSessionFileList list_omp_session_files();

const pi_family::PiSessionUsageConfig& omp_session_usage_config();

} // namespace quvix::clients::omp
