/*
 * Reads a file's kind, size, times and identity from stat, and sets its modification time.
 * file_stamp asks by path, while open_file_identity and set_file_modified open the file first and
 * work on the descriptor. Times cross between timespec and file_time_type as 128-bit nanoseconds
 * since 1970.
 */
#include "platform/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>

#include "platform/stand_in.h"

namespace quvix::platform {
namespace {

// The widening comes before the multiplication, so seconds far from 1970 do not overflow 64 bits.
std::filesystem::file_time_type file_time_of(const struct timespec& ts) {
    return file_time_of_unix_nanos(static_cast<__int128>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec);
}

FileStamp::Kind stamp_kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return FileStamp::Kind::regular;
    if (S_ISDIR(mode)) return FileStamp::Kind::directory;
    if (S_ISLNK(mode)) return FileStamp::Kind::link;
    return FileStamp::Kind::other;
}

} // namespace

// With follow_links the stamp describes the target, and a dangling link is an error; without it
// the link itself is described, the one case that gives Kind::link.
std::expected<FileStamp, IoError> file_stamp(const std::filesystem::path& path, bool follow_links) {
    struct stat st {};
    const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return std::unexpected(IoError::from_errno(errno));
    FileStamp stamp;
    stamp.kind = stamp_kind_of_mode(st.st_mode);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modified = file_time_of(st.st_mtim);
    stamp.id = FileStamp::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (!detail::stamps_without_change_time())
        stamp.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return stamp;
}

std::expected<OpenFileIdentity, IoError> open_file_identity(const std::filesystem::path& path) {
    // Without blocking: a FIFO named like a file opens at once instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    struct stat st {};
    const int rc = ::fstat(fd, &st);
    // Saved because close may overwrite errno.
    const int saved = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(IoError::from_errno(saved));
    // A folder opens read-only without complaint, so it has to be refused here.
    if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
    OpenFileIdentity identity;
    identity.id =
        OpenFileIdentity::Id{static_cast<std::uint64_t>(st.st_dev), {static_cast<std::uint64_t>(st.st_ino), 0}};
    identity.size = static_cast<std::uint64_t>(st.st_size);
    identity.modified = file_time_of(st.st_mtim);
    return identity;
}

std::expected<void, IoError> set_file_modified(const std::filesystem::path& path,
                                               std::filesystem::file_time_type modified) {
    // Counted from 1970 without the system clock, whose nanoseconds end in 2262.
    const __int128 nanos = unix_nanos_of_file_time(modified);
    // tv_nsec must lie in 0 to 999,999,999, but division rounds toward zero. For -1.5 s the
    // quotient is -1 and the remainder negative, so seconds becomes -2 and tv_nsec 500,000,000.
    __int128 seconds = nanos / 1'000'000'000;
    if (nanos % 1'000'000'000 < 0) --seconds; // whole seconds rounded down, the rest positive
    // Checked while still 128 bits wide; after the cast to time_t an out-of-range value could no
    // longer be recognised.
    if (seconds < std::numeric_limits<time_t>::min() || seconds > std::numeric_limits<time_t>::max())
        return std::unexpected(IoError::from_errno(EOVERFLOW));
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT; // the access time stays
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(nanos - seconds * 1'000'000'000);
    // Without blocking: a FIFO put in the file's place opens at once instead of waiting for a reader.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    const int rc = ::futimens(fd, times);
    const int saved = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(IoError::from_errno(saved));
    return {};
}

} // namespace quvix::platform
