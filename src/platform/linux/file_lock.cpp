/*
 * Holds an advisory flock on a file, and answers two questions about folders. LockFile::open
 * creates or opens the file and checks it through the descriptor, which the object then owns until
 * its destructor closes it. try_lock, unlock and rewrite work on that same descriptor, so the path
 * is not resolved again after open.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/text/unicode.h"
#include <cstdlib>

namespace quvix::platform {

Result<std::unique_ptr<LockFile>> LockFile::open(const std::filesystem::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return AppError::io(core::text::path_to_utf8(path.parent_path()), IoError::from_error_code(ec));
    }
    // O_NOFOLLOW: a link planted under the lock's name is refused instead of followed.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return AppError::io(core::text::path_to_utf8(path), IoError::from_errno(errno));
    // fstat describes the file actually opened, so the type and owner checks below hold even if
    // the name is pointed elsewhere meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return AppError::io(core::text::path_to_utf8(path), IoError::from_errno(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return AppError::io(core::text::path_to_utf8(path), IoError::custom("lock file is not a regular file"));
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return AppError::io(core::text::path_to_utf8(path), IoError::custom("lock file belongs to another user"));
    }
    return std::unique_ptr<LockFile>(new LockFile(path, fd));
}

// Closing also drops a lock still held, unless a forked child shares the descriptor.
LockFile::~LockFile() { ::close(static_cast<int>(m_handle)); }

// Does not wait. An flock belongs to the open file, not the process: a second LockFile on the same
// path in this process gets HeldElsewhere too.
Result<FileLockAttempt> LockFile::try_lock() {
    if (::flock(static_cast<int>(m_handle), LOCK_EX | LOCK_NB) == 0) return FileLockAttempt::Acquired;
    int err = errno;
    if (err == EWOULDBLOCK) return FileLockAttempt::HeldElsewhere;
    return AppError::io(core::text::path_to_utf8(m_path), IoError::from_errno(err));
}

Result<void> LockFile::unlock() {
    if (::flock(static_cast<int>(m_handle), LOCK_UN) == 0) return {};
    return AppError::io(core::text::path_to_utf8(m_path), IoError::from_errno(errno));
}

// Truncates first, so a shorter text leaves no tail of a longer one.
Result<void> LockFile::rewrite(std::string_view text) {
    int fd = static_cast<int>(m_handle);
    if (::ftruncate(fd, 0) != 0) return AppError::io(core::text::path_to_utf8(m_path), IoError::from_errno(errno));
    std::size_t done = 0;
    // A write may be partial: if 4 of 10 bytes go out, the next round writes 6 at offset 4.
    while (done < text.size()) {
        ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io(core::text::path_to_utf8(m_path), IoError::from_errno(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::optional<std::filesystem::path> user_runtime_dir() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir || dir[0] != '/') return std::nullopt;
    struct stat st {};
    // Only a folder of this user that nobody else may enter: otherwise it is no safer than /tmp.
    if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return std::nullopt;
    return std::filesystem::path(dir);
}

// statvfs: `available` is f_bavail, the blocks left to an unprivileged writer.
Result<std::uint64_t> detail::volume_available_bytes(const std::filesystem::path& dir) {
    std::error_code ec;
    auto info = std::filesystem::space(dir, ec);
    // On failure space() fills its numbers with the maximum value, so the error is checked before
    // `available` is used.
    if (ec) return AppError::io(core::text::path_to_utf8(dir), IoError::from_error_code(ec));
    return static_cast<std::uint64_t>(info.available);
}

} // namespace quvix::platform
