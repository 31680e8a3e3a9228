#include "clients/shared/signin/store_file_io.h"

#include <ctime>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "config/atomic_write.h"

namespace quvix::clients::shared::signin {

namespace {

namespace fs = std::filesystem;

std::string store_file_local_stamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return fmt::format("{:%Y%m%d-%H%M%S}", local);
}

void remove_store_leftover_temporaries(const fs::path& path) {
    std::error_code ec;
    const fs::path dir = path.parent_path();
    const std::string prefix = path.filename().string() + ".tmp.";
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && it->is_regular_file(ec)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

fs::path free_aside_path(const fs::path& path, std::string_view tag) {
    const std::string base = fmt::format("{}.{}-{}", path.filename().string(), tag, store_file_local_stamp());
    fs::path candidate = path.parent_path() / (base + ".bak");
    std::error_code ec;
    for (int n = 2; fs::symlink_status(candidate, ec).type() != fs::file_type::not_found && n < 1000; ++n)
        candidate = path.parent_path() / fmt::format("{}-{}.bak", base, n);
    return candidate;
}

} // namespace

StoreFileRead read_store_file(const fs::path& path) {
    remove_store_leftover_temporaries(path);
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return {};
    auto text = config::read_file_bounded(path, kMaxStoreFileBytes);
    if (!text) {
        // The callers put the error into their own "IO 错误: " text.
        std::string why = text.error().display();
        if (constexpr std::string_view prefix = "IO 错误: "; why.starts_with(prefix)) why.erase(0, prefix.size());
        return StoreFileRead{StoreFileState::Unusable, {}, std::move(why)};
    }
    return StoreFileRead{StoreFileState::Read, std::move(*text), {}};
}

std::optional<fs::path> move_store_file_aside(const fs::path& path) {
    const fs::path aside = free_aside_path(path, "broken");
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec) return std::nullopt;
    // The file may hold tokens: whatever it was, only its owner reads it now.
    if (fs::is_regular_file(aside, ec))
        fs::permissions(aside, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    return aside;
}

bool copy_store_file_aside(const fs::path& path, std::string_view tag) {
    auto text = config::read_file_bounded(path, kMaxStoreFileBytes);
    if (!text) return false;
    return config::write_file_durably(free_aside_path(path, tag), *text, config::FileAccess::owner_only).has_value();
}

std::optional<std::string> write_store_file_durably(const fs::path& path, std::string_view bytes) {
    auto written = config::write_file_durably(path, bytes, config::FileAccess::owner_only);
    if (!written) return written.error().display();
    return std::nullopt;
}

} // namespace quvix::clients::shared::signin
