#include "live/client_file_rollback.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "config/atomic_write.h"

namespace quvix::live {

namespace fs = std::filesystem;

Result<std::optional<std::string>> snapshot_client_file(const fs::path& target) {
    // A folder or a FIFO is no file to hold on to, and restoring "empty" over it later would
    // be wrong: the bounded reader refuses it.
    return config::read_file_if_exists_bounded(target);
}

AppError restore_client_file(const fs::path& target, const std::optional<std::string>& snapshot, AppError failure,
                             const std::optional<std::optional<std::string>>& written) {
    if (written) {
        auto now = config::read_file_if_exists_bounded(target);
        if (!now)
            return AppError::message(fmt::format("Config update failed ({}); restoring {} also failed: {}",
                                                 failure.display(), path_display(target.native()),
                                                 now.error().display()));
        // Saved back to the snapshot by someone else: nothing left to do, nothing lost.
        if (*now != *written && *now == snapshot) return failure;
        if (*now != *written)
            return AppError::message(fmt::format("Config update failed ({}); {} was not restored because another "
                                                 "program changed it after the update wrote it",
                                                 failure.display(), path_display(target.native())));
    }
    Result<void> restored;
    if (snapshot) {
        restored = config::write_file_atomic(target, *snapshot);
    } else {
        std::error_code ec;
        if (!fs::remove(target, ec))
            restored = app_error_io(target, ec ? IoError::from_error_code(ec) : IoError::from_errno(ENOENT));
    }
    if (restored) return failure;
    return AppError::message(fmt::format("Config update failed ({}); restoring {} also failed: {}", failure.display(),
                                         path_display(target.native()), restored.error().display()));
}

} // namespace quvix::live
