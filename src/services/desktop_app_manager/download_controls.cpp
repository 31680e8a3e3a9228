#include "services/desktop_app_manager/download_controls.h"

#include <filesystem>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/fs.h"
#include "services/desktop_app_manager/manager_paths.h"

namespace quvix::services::desktop_app_manager {

DownloadFlags& download_flags() {
    static DownloadFlags flags;
    return flags;
}

ManagerResult<void> check_download_cancelled() {
    if (download_flags().cancel.load()) return std::unexpected(ManagerError::engine("download cancelled"));
    return {};
}

bool pause_windows_download() {
    auto& f = download_flags();
    const bool active = f.active.load();
    if (active) {
        // The partial file stays so that a later stage resumes from it.
        f.delete_partial.store(false);
        f.stop_transfer.store(true);
    }
    core::log::log_target("codex_manager_core::app::codex_self_update")
        ->info("Windows pause download requested={}", active);
    return active;
}

bool cancel_windows_download() {
    auto& f = download_flags();
    f.cancel.store(true);
    const bool active = f.active.load();
    if (active) {
        f.delete_partial.store(true);
        f.stop_transfer.store(true);
    }
    core::log::log_target("codex_manager_core::app::codex_self_update")
        ->info("Windows cancel download requested={}", active);
    return active;
}

ManagerResult<void> discard_windows_download() {
    clear_download_cancel();
    const std::error_code ec = clear_download_cache();
    // The system's own wording with its error number, as every other file failure of the
    // manager reads, so that the page can tell a full disk or a held file apart.
    if (ec) return std::unexpected(ManagerError::engine("清理下载缓存失败: " + IoError::from_error_code(ec).text()));
    core::log::log_target("codex_manager_core::app::codex_self_update")->info("Windows discard download cache");
    return {};
}

void clear_download_cancel() { download_flags().cancel.store(false); }

namespace {
std::atomic<int> g_running_downloads{0};
} // namespace

DownloadScope::DownloadScope() { g_running_downloads.fetch_add(1); }

DownloadScope::~DownloadScope() {
    if (g_running_downloads.fetch_sub(1) == 1) clear_download_cancel();
}

std::filesystem::path download_cache_dir() { return manager_download_cache_dir(); }

std::string download_cache_file_name(std::string_view key, std::string_view suggested_name) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : key) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    std::string name = sanitize_file_name(suggested_name);
    const auto first = name.find_first_not_of('.');
    name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of('.') - first + 1);
    if (name.empty()) name = "download.bin";
    return fmt::format("{:016x}-{}", hash, name);
}

ManagerResult<std::filesystem::path> download_cache_path(std::string_view key, std::string_view suggested_name) {
    const auto dir = download_cache_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return std::unexpected(ManagerError::internal("创建下载缓存目录失败: " + IoError::from_error_code(ec).text()));
    return dir / core::text::path_from_text(download_cache_file_name(key, suggested_name));
}

std::error_code clear_download_cache() { return platform::remove_tree_not_following_links(download_cache_dir()); }

} // namespace quvix::services::desktop_app_manager
