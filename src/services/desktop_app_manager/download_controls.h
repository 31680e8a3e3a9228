#pragma once
// The process-wide flags through which pause, cancel and discard reach a running Windows
// package download; the engine's downloader reads and sets the same flags.

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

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

// One running stage, install or update (an install stages inside its own scope): the last one
// to end clears a cancel request, so that it never outlives the downloads it was meant for.
class DownloadScope {
  public:
    DownloadScope();
    ~DownloadScope();
    DownloadScope(const DownloadScope&) = delete;
    DownloadScope& operator=(const DownloadScope&) = delete;
};

// The download cache ("downloads" in the staging folder). A file's name is the FNV-1a 64 hash
// of its key (the package URL) in 16 hex digits, "-", and the suggested name sanitised with
// its dots trimmed ("download.bin" when nothing is left): a second stage of the same package
// finds its file again, and two sources offering one package never share one.
std::filesystem::path download_cache_dir();
std::string download_cache_file_name(std::string_view key, std::string_view suggested_name);
// Creates the folder when missing; "创建下载缓存目录失败: …" when it cannot.
ManagerResult<std::filesystem::path> download_cache_path(std::string_view key, std::string_view suggested_name);
// Removes the folder with everything in it; a missing folder is no error.
std::error_code clear_download_cache();

} // namespace quvix::services::desktop_app_manager
