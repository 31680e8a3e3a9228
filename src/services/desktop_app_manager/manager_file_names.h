#pragma once
// The names the manager's file store gives beside a file: "<name>.bak" for the previous version,
// "<name>.tmp-<pid>-<n>" for a write under way. Apart from the store so that the Windows build
// of the engine's tests can check them on the system's own spelling of names.

#include <filesystem>
#include <string_view>

namespace quvix::services::desktop_app_manager {

// "a.json" + "bak" gives "a.json.bak"; a name without an extension, or with one that is not
// text, takes the new one as its extension ("lock" gives "lock.bak").
std::filesystem::path with_added_extension(const std::filesystem::path& path, std::string_view extension);
std::filesystem::path backup_path_of(const std::filesystem::path& path);

} // namespace quvix::services::desktop_app_manager
