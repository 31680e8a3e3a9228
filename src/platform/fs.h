#pragma once
// File-system operations whose behaviour differs per OS.

#include <filesystem>

#include "result.h"

namespace quvix::platform {

// Replaces `target` with `source` in one step (rename over an existing file; on Windows
// MoveFileEx with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
Result<void> replace_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Flushes a written file's data to disk.
Result<void> sync_file(const std::filesystem::path& path);
// Flushes a directory entry (POSIX: fsync on the directory; Windows: nothing to do).
Result<void> sync_dir(const std::filesystem::path& dir);

// Restricts a file to its owner (0600 on POSIX; on Windows the profile ACL already does).
Result<void> restrict_to_owner(const std::filesystem::path& path);

} // namespace quvix::platform
