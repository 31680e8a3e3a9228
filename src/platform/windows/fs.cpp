#include "platform/fs.h"

#include "platform/windows/win_text.h"

namespace quvix::platform {
namespace {
AppError os_failure(const std::filesystem::path& path) {
    return app_error_io(win::from_wide_lossy(path.native()), win::last_os_error());
}
} // namespace

Result<void> replace_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return os_failure(target);
    return ok();
}

Result<void> sync_file(const std::filesystem::path& path) {
    // FlushFileBuffers needs write access to the handle.
    win::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return os_failure(path);
    if (!::FlushFileBuffers(file.get()))
        return os_failure(path);
    return ok();
}

// MOVEFILE_WRITE_THROUGH already makes the rename durable; directories need no flush.
Result<void> sync_dir(const std::filesystem::path&) { return ok(); }

// Files under the user's profile inherit an ACL that only the user (and administrators)
// can read; nothing to tighten.
Result<void> restrict_to_owner(const std::filesystem::path&) { return ok(); }

} // namespace quvix::platform
