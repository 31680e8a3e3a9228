#include "services/desktop_app_manager/download_controls.h"

#include <filesystem>

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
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
    const std::error_code ec = platform::remove_tree_not_following_links(manager_download_cache_dir());
    if (ec) return std::unexpected(ManagerError::engine("清理下载缓存失败: " + ec.message()));
    core::log::log_target("codex_manager_core::app::codex_self_update")->info("Windows discard download cache");
    return {};
}

void clear_download_cancel() { download_flags().cancel.store(false); }

} // namespace quvix::services::desktop_app_manager
