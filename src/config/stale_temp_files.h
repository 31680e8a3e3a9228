#pragma once
// The atomic writer's temporary files ("<name>.tmp.<pid>.<nanoseconds>.<counter>") that a
// crash or power loss left in the application's own folders. Nothing ever reads them, so
// without a sweep they would stay for ever.

#include <filesystem>
#include <string_view>
#include <vector>

namespace quvix::config {

// True for "<name>.tmp.<digits>.<digits>.<digits>" with a non-empty name.
bool is_stale_temp_name(std::string_view file_name);

// Deletes the regular files directly in `folder` whose names are such temporary files;
// returns the paths removed. Links, folders and every other name are left alone. Only for
// the application's own folders, at start-up, once this process holds the single-instance
// claim: then no other writer of those folders can be half way through a write.
std::vector<std::filesystem::path> remove_stale_temp_files(const std::filesystem::path& folder);

} // namespace quvix::config
