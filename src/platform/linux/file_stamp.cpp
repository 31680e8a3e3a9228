#include "platform/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/stand_in.h"

namespace quvix::platform {
namespace {

// The std::filesystem clock on this library counts from the same epoch as the system's
// clock, shifted by a fixed offset; going through system_clock gives exactly what
// std::filesystem::last_write_time gives for the same file.
std::filesystem::file_time_type file_time_of(const struct timespec& ts) {
    const auto since_epoch = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    const auto sys = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
    return std::filesystem::file_time_type::clock::from_sys(sys);
}

FileStamp::Kind stamp_kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return FileStamp::Kind::regular;
    if (S_ISDIR(mode)) return FileStamp::Kind::directory;
    if (S_ISLNK(mode)) return FileStamp::Kind::link;
    return FileStamp::Kind::other;
}

} // namespace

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
    const int saved = errno;
    ::close(fd);
    if (rc != 0) return std::unexpected(IoError::from_errno(saved));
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
    const auto since_epoch = std::filesystem::file_time_type::clock::to_sys(modified).time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT; // the access time stays
    times[1].tv_sec = static_cast<time_t>(seconds.count());
    times[1].tv_nsec =
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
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
