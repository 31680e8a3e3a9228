#pragma once
// OpenCode's older session storage: a tree of small JSON files below one storage folder
// ("session", "message/<session id>", "part/<message id>", "session_diff"). What needs no
// session records: the folder, the walk, and deleting one session's files.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quvix::clients::opencode {

// "<data dir>/storage": XDG_DATA_HOME/opencode when that is set, else ~/.local/share/opencode;
// the relative .local/share/opencode/storage when no home is known.
std::filesystem::path opencode_storage_dir();

// Appends every file below `dir` whose extension is exactly "json", depth first in
// directory order (links to folders followed, at most a fixed depth). A missing folder adds
// nothing; a folder or entry that cannot be read sets `errors_seen`.
void collect_files_recursive(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out,
                             bool& errors_seen);

// Whether an id read from the storage names one folder or file right below its folder: not
// empty, "." or "..", and without "/", "\\" or ":" (on Windows "C:x" is a path on drive C,
// not a name, and ":" opens a stream of another file).
bool is_storage_entry_name(std::string_view name);

// The first path whose last component, as text, is exactly `name`.
std::optional<std::filesystem::path> find_file_by_name(const std::vector<std::filesystem::path>& paths,
                                                       std::string_view name);

// The part folders the loader reads for a session whose message folder is `message_dir`:
// "<storage>/part/<stem>" for every entry of the folder whose extension is exactly "json".
// Nothing when it is no folder, cannot be listed, or has no storage folder two levels up.
std::vector<std::filesystem::path> opencode_message_part_dirs(const std::filesystem::path& message_dir);

// Deleting a target that is already gone is no error; anything else is the I/O error.
std::expected<void, IoError> remove_file_if_present(const std::filesystem::path& path);
std::expected<void, IoError> remove_dir_all_if_present(const std::filesystem::path& path);

// Deletes the session whose message folder is `source_path` below `storage_root`: its part
// folders, its diff file, its message folder and its session file, in that order. The
// folder's name must be `session_id`; a failure names the path and leaves the rest.
std::expected<bool, std::string> delete_opencode_session_files(const std::filesystem::path& storage_root,
                                                               const std::filesystem::path& source_path,
                                                               std::string_view session_id);

} // namespace quvix::clients::opencode
