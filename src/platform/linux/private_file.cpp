#include "platform/private_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quvix::platform {

std::expected<void, IoError> write_new_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    auto fail = [&](int err) -> std::expected<void, IoError> {
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(IoError::from_errno(err));
    };
    // The umask cannot widen 0600, but an inherited ACL default could; set it plainly.
    if (::fchmod(fd, 0600) != 0) return fail(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(path.c_str());
        return std::unexpected(IoError::from_errno(err));
    }
    return {};
}

} // namespace quvix::platform
