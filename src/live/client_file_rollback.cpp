#include "live/client_file_rollback.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "config/atomic_write.h"

namespace quvix::live {

namespace fs = std::filesystem;

Result<std::optional<std::string>> snapshot_client_file(const fs::path& target) {
    std::error_code ec;
    const auto status = fs::status(target, ec);
    if (status.type() == fs::file_type::not_found) return std::optional<std::string>();
    if (ec) return app_error_io(target, IoError::from_error_code(ec));
    // A directory opens as a stream on some systems and then reads as empty; it is no file to
    // hold on to, and restoring "empty" over it later would be wrong.
    if (status.type() == fs::file_type::directory) return app_error_io(target, IoError::from_errno(EISDIR));
    std::ifstream in(target, std::ios::binary);
    if (!in) {
        const int err = errno;
        return app_error_io(target, err ? IoError::from_errno(err) : IoError::custom("open failed"));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        const int err = errno;
        return app_error_io(target, err ? IoError::from_errno(err) : IoError::custom("read failed"));
    }
    return std::optional<std::string>(std::move(bytes));
}

AppError restore_client_file(const fs::path& target, const std::optional<std::string>& snapshot, AppError failure) {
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
