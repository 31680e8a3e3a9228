#include "platform/private_file.h"

#include "platform/fs.h"

namespace quvix::platform {

std::expected<void, IoError> write_new_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
    return write_new_file(path, bytes, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace quvix::platform
