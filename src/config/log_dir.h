#pragma once
// Where logs and crash reports go. Start-up records the data directory once; until then
// (a failure very early in start-up) the folder `.quvix` under the user's profile is used.

#include <filesystem>
#include <string>
#include <string_view>

namespace quvix::config {

// Records the data directory from which the log and crash folders are derived. The first
// value wins; later calls change nothing. Returns whether this call recorded it.
bool set_crash_log_dir(const std::filesystem::path& data_dir);

// The crash-log base directory: the recorded data directory, or `.quvix` under the
// profile folder (`.` when the profile folder cannot be determined).
std::filesystem::path default_log_dir();

// The name of the n-th kept copy of a rotated file: "crash.log" and 1 give "crash.log.1".
std::string numbered_backup_name(std::string_view file_name, unsigned n);

} // namespace quvix::config
