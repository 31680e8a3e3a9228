#include "platform/private_file.h"

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <system_error>

#include "core/text/unicode.h"
#include "platform/current_process.h"
#include "platform/fs.h"

namespace quvix::platform {

std::expected<void, IoError> replace_owner_only_file(const std::filesystem::path& path, std::string_view bytes) {
    static std::atomic<std::uint64_t> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto temp = path;
    temp += core::text::path_from_text(".tmp." + std::to_string(current_process_id()) + "." + std::to_string(stamp) +
                                       "." + std::to_string(counter.fetch_add(1)));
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

namespace {

std::string owner_only_dir_suffix(std::size_t length) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += kAlphabet[pick(source)];
    return out;
}

} // namespace

std::expected<std::filesystem::path, IoError> create_owner_only_dir(const std::filesystem::path& parent,
                                                                    std::string_view prefix, std::size_t random_chars) {
    // A name taken by someone else is never used: a few fresh draws, then the last error.
    std::expected<void, IoError> made = std::unexpected(IoError::custom("no attempt"));
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto candidate =
            parent / core::text::path_from_text((std::string(prefix) + owner_only_dir_suffix(random_chars)));
        made = make_owner_only_dir(candidate);
        if (made) return candidate;
    }
    return std::unexpected(made.error());
}

} // namespace quvix::platform
