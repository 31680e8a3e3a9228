#include "services/backup/sync_download.h"

#include <spdlog/spdlog.h>

#include <mutex>

#include "core/log/logging.h"
#include "services/backup/replacement.h"
#include "services/cloud_sync/download_journal.h"
#include "services/sync_mutex.h"

namespace quvix::services::backup {

Result<DownloadReplacement> download_replacing_database(
    const app::AppState& state, database::AutoSyncBackend backend,
    const std::function<Result<cloud_sync::SyncDownloadResult>(const cloud_sync::DownloadSteps&)>& download) {
    std::lock_guard transfer(services::sync_transfer_mutex());
    std::unique_lock sync(services::sync_mutex(), std::defer_lock);
    // The other backend still hears of the download: to it this is a change like any other. This
    // backend's upload of the re-application's prompt rows would hand another device's snapshot
    // back as this one's.
    std::optional<database::SuppressAutoSync> quiet;
    StateBeforeReplacement before;
    DownloadReplacement out;
    cloud_sync::DownloadSteps steps;
    steps.before_apply = [&] {
        sync.lock();
        quiet.emplace(backend);
        before = capture_state_before_replacement(state);
        return state_before_replacement_json(before);
    };
    // Before the sync is recorded as done: a program ended in the middle of it finishes it at its
    // next start from what the journal kept.
    steps.after_apply = [&](const Json&) {
        out.warning = to_post_operation_sync_error(sync_state_after_import(state, before));
        // A client whose provider is gone, or that the other device's data points elsewhere,
        // now has its files written for another provider.
        out.provider_changes = current_provider_changes_since(state, before);
    };
    out.download = TRY(download(steps));
    return out;
}

void finish_interrupted_sync_download(const app::AppState& state) {
    if (!state.db) return;
    auto log = core::log::log_target("quvix_lib::commands::cloud_sync");
    std::lock_guard transfer(services::sync_transfer_mutex());
    std::lock_guard sync(services::sync_mutex());
    auto finished = cloud_sync::finish_interrupted_download(*state.db, [&](const Json& kept) {
        if (auto warning =
                to_post_operation_sync_error(sync_state_after_import(state, state_before_replacement_from_json(kept))))
            log->warn("[Sync] post-download sync warning: {}", *warning);
    });
    if (!finished)
        log->error("[Sync] 上次未完成的同步下载无法补完: {}", finished.error().display());
    else if (*finished)
        log->info("[Sync] 已补完上次未完成的同步下载");
}

} // namespace quvix::services::backup
