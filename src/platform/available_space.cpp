#include <atomic>
#include <mutex>

#include "core/text/unicode.h"
#include "platform/file_lock.h"

namespace quvix::platform {

detail::PinnedAvailableSpace& detail::pinned_available_space() {
    static PinnedAvailableSpace space;
    return space;
}

// std::filesystem::space is statvfs on Linux and GetDiskFreeSpaceExW on Windows; `available`
// is what this user may still write (quotas and reserved blocks counted), not the free total.
Result<std::uint64_t> available_space(const std::filesystem::path& dir) {
    {
        auto& pinned = detail::pinned_available_space();
        std::lock_guard lock(pinned.mutex);
        if (pinned.bytes) return *pinned.bytes;
    }
    std::error_code ec;
    auto info = std::filesystem::space(dir, ec);
    if (ec) return AppError::io(core::text::path_to_utf8(dir), IoError::from_error_code(ec));
    return static_cast<std::uint64_t>(info.available);
}

} // namespace quvix::platform
