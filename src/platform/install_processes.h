#pragma once
// The running processes of an install folder: every process whose executable image lies
// under the folder, found before the folder's files are replaced or removed, asked to close
// and, after a grace period, ended by force.
//
// Windows takes a Toolhelp snapshot, reads each process's full image name, posts WM_CLOSE to
// the process's top-level windows and uses TerminateProcess; Linux reads /proc/<pid>/exe,
// sends SIGTERM and then SIGKILL. The processes are held (a process handle, a pidfd) from the
// moment they are found, so an id the system hands to a new process in between is never hit.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace quvix::platform {

// The form in which an image path and a folder are compared: canonical when the path exists
// (links resolved), then on Windows with "\" for "/", lower-cased, without the verbatim
// prefix ("\\?\", "\\?\UNC\" becoming "\\") and without trailing backslashes; on Linux
// without trailing slashes.
std::string normalize_process_path(const std::filesystem::path& path);

// The image is the folder itself or lies inside it; a sibling folder whose name merely starts
// with the folder's name does not count. Empty paths never match.
bool is_path_under_directory(const std::filesystem::path& image, const std::filesystem::path& dir);

// The ids of the processes (this one excepted) whose image lies under `dir`, in the system's
// order. Processes that cannot be opened or whose image cannot be read are passed over.
// Fails only when the process list itself cannot be read.
Result<std::vector<std::uint32_t>> find_install_processes(const std::filesystem::path& dir);

// At least one process whose image lies under `dir` is still running.
Result<bool> any_install_process_running(const std::filesystem::path& dir);

struct InstallCloseReport {
    std::vector<std::uint32_t> found;  // every process found under the folder
    std::vector<std::uint32_t> forced; // those still running after the grace period, ended by force
    // One line per process that could not be ended by force (no terminate right, a failed
    // termination), logged as a warning at the force step, before the last wait, which
    // decides the outcome.
    std::vector<std::string> warnings;
    // Those still running after the force step too.
    std::vector<std::uint32_t> remaining;
};

// Closes every process under `dir`: a close request to each (posted, never waited on), up to
// `grace` for all of them to exit, then force for those still running and up to `force_wait`
// more. Those still running after that are in `remaining` (the caller refuses to touch the
// folder's files then); the force step's warnings are logged whatever the outcome.
// Nothing found: returns at once. Fails only when the process list cannot be read.
Result<InstallCloseReport> close_install_processes_reporting(const std::filesystem::path& dir,
                                                             std::chrono::seconds grace,
                                                             std::chrono::seconds force_wait = std::chrono::seconds(5));

// "managed install process is still running after native close request (pids=[…]); no files
// were replaced": the error for these survivors.
std::string install_survivors_message(const std::vector<std::uint32_t>& pids);

// "[1, 2]": ids as the messages above list them.
std::string format_pid_list(const std::vector<std::uint32_t>& pids);

} // namespace quvix::platform
