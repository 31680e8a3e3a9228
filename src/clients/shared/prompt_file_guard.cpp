#include "clients/shared/prompt_file_guard.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "config/atomic_write.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "platform/fs.h"

namespace quvix::clients::shared {

namespace fs = std::filesystem;

namespace {

bool prompt_guard_inside(const fs::path& target, const fs::path& folder) {
    const fs::path rel = target.lexically_relative(folder);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

} // namespace

Result<void> check_prompt_file_target(const fs::path& path, std::string_view label) {
    std::error_code ec;
    const auto own = platform::entry_status(path, ec);
    if (ec || own.type() == fs::file_type::not_found) return {};
    if (own.type() == fs::file_type::symlink) {
        // Both sides canonical, so a client folder that is itself a link (a dotfiles checkout)
        // still holds a file linked to its neighbour.
        const fs::path folder = platform::weakly_canonical_path(path.parent_path(), ec);
        if (ec) return app_error_io(path.parent_path(), IoError::from_error_code(ec));
        // The file the atomic writer would replace: the link chain followed as it follows it
        // (a dangling link names a file that the write would create).
        const fs::path target = platform::weakly_canonical_path(config::resolve_symlink_target(path), ec);
        if (ec) return app_error_io(path, IoError::from_error_code(ec));
        if (!prompt_guard_inside(target, folder))
            return AppError::invalid_input(
                fmt::format("{} links outside its folder: {}", label, config::path_to_text(path)));
    }
    // A folder cannot be replaced by a file, and a pipe or device would block or never end.
    const auto final_type = fs::status(path, ec).type();
    if (ec || final_type == fs::file_type::not_found || final_type == fs::file_type::regular) return {};
    if (final_type == fs::file_type::directory) return app_error_io(path, IoError::from_errno(EISDIR));
    return app_error_io(path, IoError::custom("not a regular file"));
}

Result<std::optional<std::string>> read_prompt_file_text(const fs::path& path, std::string_view label) {
    TRY_VOID(check_prompt_file_target(path, label));
    if (!config::metadata_readable(path)) return std::optional<std::string>();
    return std::optional<std::string>(TRY(config::read_utf8_file(path)));
}

} // namespace quvix::clients::shared
