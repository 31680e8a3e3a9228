#pragma once
// The walk several session stores share: every file below a folder that a client's rule
// wants, with directory links followed (a store may be linked in from elsewhere), each real
// folder entered once so a link cycle ends the walk, and a depth bound past which a tree is
// no session store of any client. What cannot be listed or looked at marks the scan
// incomplete and is passed over.

#include <filesystem>
#include <functional>
#include <set>
#include <vector>

namespace quvix::clients::shared {

inline constexpr int kSessionWalkMaxDepth = 32;

// Appends to `files`. `visited` holds the canonical folders already walked; one set may be
// shared by the walks of several roots so that a folder reached from two of them is read once.
void collect_session_files(const std::filesystem::path& dir,
                           const std::function<bool(const std::filesystem::path&)>& wanted,
                           std::vector<std::filesystem::path>& files, bool& scan_incomplete,
                           std::set<std::filesystem::path>& visited);

} // namespace quvix::clients::shared
