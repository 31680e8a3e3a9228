#pragma once
// An exclusive, whole-file lock that another process can see, taken without waiting.
//
// Invariants:
//  1. The lock belongs to the open file, not to the process: on Linux it is flock(2), so a
//     second open of the same file in this process does not share it, closing some other
//     descriptor of the file never drops it, and the kernel frees it when the holder dies
//     (SIGKILL included). POSIX record locks (fcntl/lockf) have neither property.
//  2. Opening never follows a link in the last component and never opens something that is
//     not a regular file; a new file is readable and writable by its owner alone; a file that
//     belongs to another user is refused (a planted file cannot be truncated through us).
//  3. Trying the lock never blocks.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::platform {

enum class FileLockAttempt : std::uint8_t { Acquired, HeldElsewhere };

class LockFile {
  public:
    // Creates the parent folders, then opens (creating, not truncating) the file.
    static Result<std::unique_ptr<LockFile>> open(const std::filesystem::path& path);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    Result<FileLockAttempt> try_lock();
    Result<void> unlock();
    // Truncates and writes `text` from the start; only called while the lock is held.
    Result<void> rewrite(std::string_view text);

    const std::filesystem::path& path() const { return m_path; }

  private:
    LockFile(std::filesystem::path path, std::intptr_t handle) : m_path(std::move(path)), m_handle(handle) {}
    std::filesystem::path m_path;
    std::intptr_t m_handle; // a file descriptor or a HANDLE
};

// The per-user folder for runtime files (XDG_RUNTIME_DIR when it is an owner-only folder of
// this user on Linux; none elsewhere), for lock files that would otherwise land in the shared
// temporary folder.
std::optional<std::filesystem::path> user_runtime_dir();

// Bytes available to this user on the volume of `dir` (an existing folder).
Result<std::uint64_t> available_space(const std::filesystem::path& dir);

namespace detail {
// The answer a test has put in place of available_space's (available_space_testing.h sets it).
struct PinnedAvailableSpace {
    std::mutex mutex;
    std::optional<std::uint64_t> bytes;
};
PinnedAvailableSpace& pinned_available_space();
// The system's own answer for the folder `dir` itself: what this user may still write there
// (quotas and reserved blocks counted), not the free total.
Result<std::uint64_t> volume_available_bytes(const std::filesystem::path& dir);
} // namespace detail

} // namespace quvix::platform
