#include "platform/private_file.h"

#include <atomic>
#include <chrono>

#include "platform/current_process.h"
#include "platform/fs.h"

namespace quvix::platform {

std::expected<void, IoError> replace_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
    static std::atomic<std::uint64_t> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto temp = path;
    temp += ".tmp." + std::to_string(current_process_id()) + "." + std::to_string(stamp) + "." +
            std::to_string(counter.fetch_add(1));
    if (auto r = write_new_owner_only_file(temp, bytes); !r) return r;
    if (auto r = replace_file(temp, path); !r) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        const auto& cause = r.error().cause();
        if (auto io = std::get_if<IoError>(&cause)) return std::unexpected(*io);
        return std::unexpected(IoError::custom(r.error().display()));
    }
    return {};
}

} // namespace quvix::platform
