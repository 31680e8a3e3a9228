/*
 * Walks a folder tree depth first and appends the wanted non-directory paths to the caller's list.
 * The public entry starts the private recursion at depth 0, and every level works on the same
 * list, flag and visited set.
 */
#include "clients/shared/session_walk.h"

#include "clients/shared/session_read.h"
#include "platform/fs.h"

namespace quvix::clients::shared {
namespace fs = std::filesystem;
namespace {

void walk_session_dir(const fs::path& dir, const std::function<bool(const fs::path&)>& wanted,
                      std::vector<fs::path>& files, bool& scan_incomplete, std::set<fs::path>& visited, int depth) {
    std::error_code ec;
    fs::path canonical = platform::canonical_path(dir, ec);
    // A folder whose canonical path cannot be had is still listed but not recorded.
    if (!ec && !visited.insert(canonical).second) return;
    for (const SessionDirEntry& entry : list_dir_entries_or_empty(dir, scan_incomplete)) {
        auto meta = file_metadata_or_none(entry.path, scan_incomplete);
        if (meta && meta->type == fs::file_type::directory) {
            // The root is depth 0, so a folder at depth 32 is still listed while its subfolders
            // are not entered.
            if (depth < kSessionWalkMaxDepth)
                walk_session_dir(entry.path, wanted, files, scan_incomplete, visited, depth + 1);
            continue;
        }
        if (wanted(entry.path)) files.push_back(entry.path);
    }
}

} // namespace

void collect_session_files(const fs::path& dir, const std::function<bool(const fs::path&)>& wanted,
                           std::vector<fs::path>& files, bool& scan_incomplete, std::set<fs::path>& visited) {
    walk_session_dir(dir, wanted, files, scan_incomplete, visited, 0);
}

} // namespace quvix::clients::shared
