#include <atomic>
#include <mutex>

#include "platform/file_lock.h"

namespace quvix::platform {

detail::PinnedAvailableSpace& detail::pinned_available_space() {
    static PinnedAvailableSpace space;
    return space;
}

Result<std::uint64_t> available_space(const std::filesystem::path& dir) {
    {
        auto& pinned = detail::pinned_available_space();
        std::lock_guard lock(pinned.mutex);
        if (pinned.bytes) return *pinned.bytes;
    }
    return detail::volume_available_bytes(dir);
}

} // namespace quvix::platform
