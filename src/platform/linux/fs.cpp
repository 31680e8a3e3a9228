#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quvix::platform {
namespace {

AppError os_error(const std::filesystem::path& path, int err) {
    return app_error_io(path.native(), IoError::from_errno(err));
}

Result<void> fsync_path(const std::filesystem::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return os_error(path, errno);
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    int err = errno;
    ::close(fd);
    // Some file systems cannot sync a directory; that is no reason to fail the write.
    if (rc != 0 && !((flags & O_DIRECTORY) && (err == EINVAL || err == ENOTSUP)))
        return os_error(path, err);
    return ok();
}

} // namespace

Result<void> replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (::rename(source.c_str(), target.c_str()) != 0)
        return os_error(target, errno);
    return ok();
}

Result<void> sync_file(const std::filesystem::path& path) { return fsync_path(path, O_RDONLY); }

Result<void> sync_dir(const std::filesystem::path& dir) {
    return fsync_path(dir.empty() ? std::filesystem::path(".") : dir, O_RDONLY | O_DIRECTORY);
}

Result<void> restrict_to_owner(const std::filesystem::path& path) {
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0)
        return os_error(path, errno);
    return ok();
}

} // namespace quvix::platform
