#pragma once
// Session directories of the Pi family: a root holds the session files directly (a directory
// the user configured) or one folder down, one folder per project (the default). A session
// may keep sub-agent sessions in a companion folder named like its file without ".jsonl".

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clients/shared/pi_session_usage.h"

namespace quvix::clients::pi_family {

struct PiSessionRoot {
    std::filesystem::path path;
    bool nested = false;
};
// A configured directory that is not absolute: it would depend on a project's folder.
struct PiRelativeSessionDir {
    std::string configured;
};
struct PiSessionDirUnavailable {
    std::string reason;
};
using PiSessionDirResolution = std::variant<PiSessionRoot, PiRelativeSessionDir, PiSessionDirUnavailable>;

// Every session file of a root, companion folders included, sorted by path. A missing root
// gives none; links are never followed.
std::vector<std::filesystem::path> scan_pi_session_root(const PiSessionRoot& root);
// The resolution's files, or why there are none to list.
PiSessionFileList enumerate_pi_session_files(const PiSessionDirResolution& resolution, std::string_view display_name);

} // namespace quvix::clients::pi_family
