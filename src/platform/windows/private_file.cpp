#include "platform/private_file.h"

#include <system_error>

#include "platform/fs.h"

namespace quvix::platform {

// The profile's ACL keeps the file to its owner; CREATE_NEW refuses an existing file.
std::expected<void, IoError> write_new_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
    return write_new_file(path, bytes, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::expected<void, IoError> make_owner_only_dir(const std::filesystem::path& path) {
    // The temporary folder lies in the user's profile, whose ACL already keeps others out.
    std::error_code ec;
    if (!std::filesystem::create_directory(path, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        return std::unexpected(IoError::custom(ec.message()));
    }
    return {};
}

} // namespace quvix::platform
