#include <atomic>
#include <mutex>

#include "core/text/unicode.h"
#include "platform/file_lock.h"

namespace quvix::platform {
namespace {

struct FakeSpace {
    std::mutex mutex;
    std::optional<std::uint64_t> bytes;
};
FakeSpace& fake_available_space() {
    static FakeSpace space;
    return space;
}

} // namespace

// std::filesystem::space is statvfs on Linux and GetDiskFreeSpaceExW on Windows; `available`
// is what this user may still write (quotas and reserved blocks counted), not the free total.
Result<std::uint64_t> available_space(const std::filesystem::path& dir) {
    {
        auto& fake = fake_available_space();
        std::lock_guard lock(fake.mutex);
        if (fake.bytes) return *fake.bytes;
    }
    std::error_code ec;
    auto info = std::filesystem::space(dir, ec);
    if (ec) return AppError::io(core::text::path_to_utf8(dir), IoError::from_error_code(ec));
    return static_cast<std::uint64_t>(info.available);
}

namespace testing {
void set_fake_available_space(std::optional<std::uint64_t> bytes) {
    auto& fake = fake_available_space();
    std::lock_guard lock(fake.mutex);
    fake.bytes = bytes;
}
} // namespace testing

} // namespace quvix::platform
