#include "platform/private_file.h"

#include "platform/fs.h"

#include <cerrno>

#include <sys/stat.h>

namespace quvix::platform {

std::expected<void, IoError> write_new_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
    return write_new_file(path, bytes, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::expected<void, IoError> make_owner_only_dir(const std::filesystem::path& path) {
    // mkdir with 0700 (narrowed further by the umask only): the folder never exists wider.
    if (::mkdir(path.c_str(), S_IRWXU) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
}

} // namespace quvix::platform
