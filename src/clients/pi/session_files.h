#pragma once
// Where Pi keeps its session files: the directory PI_CODING_AGENT_SESSION_DIR or Pi's
// `sessionDir` setting names (files directly in it), else `sessions` in Pi's agent directory
// (one folder per project); and Pi's session-usage importer configuration.

#include <filesystem>
#include <string>
#include <string_view>

#include "clients/shared/pi_session_files.h"

namespace quvix::clients::pi {

pi_family::PiSessionDirResolution resolve_pi_session_dir();
// A directory the user configured ("~" and "~/" stand for the home); `source_label` is
// "environment" or "settings".
pi_family::PiSessionDirResolution resolve_configured_pi_session_dir(const std::string& configured,
                                                                    const std::filesystem::path& home,
                                                                    std::string_view source_label);
pi_family::PiSessionFileList list_pi_session_files();

const pi_family::PiSessionUsageConfig& pi_session_usage_config();

} // namespace quvix::clients::pi
