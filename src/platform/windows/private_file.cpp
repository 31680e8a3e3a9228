#include "platform/private_file.h"

#include <system_error>

#include "platform/fs.h"
#include "platform/windows/win_text.h"

namespace quvix::platform {

// The profile's ACL keeps the file to its owner; CREATE_NEW refuses an existing file.
std::expected<void, IoError> write_new_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
    return write_new_file(path, bytes, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::expected<void, IoError> make_owner_only_dir(const std::filesystem::path& path) {
    // The temporary folder lies in the user's profile, whose ACL already keeps others out. A
    // folder already there is refused; a failure is told in the system's words and number.
    if (::CreateDirectoryW(path.c_str(), nullptr)) return {};
    return std::unexpected(win::last_os_error());
}

} // namespace quvix::platform
