#include "platform/available_space_testing.h"

#include <mutex>

#include "platform/file_lock.h"

namespace quvix::platform::testing {

void set_fake_available_space(std::optional<std::uint64_t> bytes) {
    auto& fake = detail::pinned_available_space();
    std::lock_guard lock(fake.mutex);
    fake.bytes = bytes;
}

} // namespace quvix::platform::testing
