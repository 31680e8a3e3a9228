#pragma once
// A sync download replaces the database like a restore: the same lock, the same quiet of auto
// sync and the same re-application afterwards, only that the snapshot is fetched first and the
// state before is kept with it, so that a program ended in the middle finishes at its next start.

#include <functional>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/sync_notify.h"
#include "services/cloud_sync/sync_backend.h"

namespace quvix::services::backup {

// What the re-application after a download left to say: the localized warning when it failed
// somewhere, and the clients now using another provider (`currentProviderChanges`).
struct DownloadReplacement {
    cloud_sync::SyncDownloadResult download;
    std::optional<std::string> warning;
    Json provider_changes = Json::array();
};

// Runs `download` under the transfer lock. The sync lock is taken only once the snapshot is
// whole (a slow server holds up no restore or import) and held to the end of the
// re-application; only `backend`'s automatic upload is quiet meanwhile.
Result<DownloadReplacement> download_replacing_database(
    const app::AppState& state, database::AutoSyncBackend backend,
    const std::function<Result<cloud_sync::SyncDownloadResult>(const cloud_sync::DownloadSteps&)>& download);

// At start-up, once the live engine has settled the clients' files and before anything reads
// them: finishes a sync download an earlier run was ended in (download_journal.h), the
// re-application included. Logs what it did; never fails the start.
void finish_interrupted_sync_download(const app::AppState& state);

} // namespace quvix::services::backup
