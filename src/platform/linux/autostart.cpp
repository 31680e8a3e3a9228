#include <cerrno>
#include <iterator>

#include "platform/autostart.h"
#include "platform/file_read.h"
#include "platform/known_folders.h"
#include "platform/private_file.h"

namespace quvix::platform {
namespace {

std::expected<std::filesystem::path, IoError> entry_file(const AutostartEntry& entry) {
    auto dir = user_config_dir();
    if (!dir) return std::unexpected(IoError::custom("the user's configuration directory cannot be determined"));
    return xdg_autostart::entry_path(*dir, entry);
}

} // namespace

std::expected<void, IoError> enable_autostart(const AutostartEntry& entry) {
    auto path = entry_file(entry);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(IoError::from_error_code(ec));
    // Rewriting the whole entry also clears a Hidden or disabled flag the desktop set.
    return replace_owner_only_file(*path, xdg_autostart::desktop_file(entry));
}

std::expected<void, IoError> disable_autostart(const AutostartEntry& entry) {
    auto path = entry_file(entry);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    if (!std::filesystem::remove(*path, ec)) {
        if (ec) return std::unexpected(IoError::from_error_code(ec));
        return std::unexpected(IoError::from_errno(ENOENT));
    }
    return {};
}

std::expected<bool, IoError> autostart_enabled(const AutostartEntry& entry) {
    auto path = entry_file(entry);
    if (!path) return std::unexpected(path.error());
    // A desktop entry is a few lines; anything else at its place is no entry of ours.
    auto text = read_regular_file(*path, 1 << 20);
    if (!text) return false;
    return xdg_autostart::desktop_file_enabled(*text);
}

} // namespace quvix::platform
