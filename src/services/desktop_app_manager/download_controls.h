#pragma once
// The process-wide flags through which pause, cancel and discard reach a running Windows
// package download; the engine's downloader reads and sets the same flags.

#include <atomic>

#include "services/desktop_app_manager/manager_error.h"

namespace quvix::services::desktop_app_manager {

struct DownloadFlags {
    std::atomic<bool> active{false};
    std::atomic<bool> delete_partial{false};
    std::atomic<bool> stop_transfer{false};
    std::atomic<bool> cancel{false};
};
DownloadFlags& download_flags();

// "download cancelled" (code "cancelled") while the cancel flag is set.
ManagerResult<void> check_download_cancelled();
bool pause_windows_download();
bool cancel_windows_download();
// Clears the cancel flag, then removes the download cache.
ManagerResult<void> discard_windows_download();
void clear_download_cancel();

} // namespace quvix::services::desktop_app_manager
