#include "services/cloud_sync/auto_sync_workers.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "app/events.h"
#include "config/paths.h"
#include "core/codec/json.h"
#include "core/log/logging.h"
#include "database/sync_notify.h"
#include "platform/known_folders.h"
#include "services/cloud_sync/auto_sync.h"
#include "services/cloud_sync/s3.h"
#include "services/cloud_sync/snapshot.h"
#include "services/cloud_sync/webdav.h"
#include "services/sync_mutex.h"
#include "settings/accessors.h"

namespace quvix::services::cloud_sync {

namespace {

// What one backend's automatic upload differs in.
template <class Settings> struct AutoUploadBackend {
    std::string_view log_target;
    std::string_view log_tag;
    std::string_view emit_tag; // of the line that says a status event could not be sent
    std::string_view status_event;
    std::optional<Settings> (*saved)();
    Result<UploadOutcome> (*upload)(database::DatabaseHandle&, const Settings&, const std::optional<std::string>&);
    void (*record_failure)(const AppError&, std::string_view);
    database::AutoSyncNotifier& (*notifier)();
    // The backend's one automatic cycle, which the worker runs after every batch.
    void (*cycle)(database::DatabaseHandle&, app::Application&);
};

const AutoUploadBackend<settings::WebDavSyncSettings> kWebDavAuto{
    .log_target = "quvix_lib::services::webdav_auto_sync",
    .log_tag = "[WebDAV][AutoSync]",
    .emit_tag = "[WebDAV]",
    .status_event = kWebDavSyncStatusEvent,
    .saved = settings::get_webdav_sync_settings,
    .upload = upload_webdav_snapshot,
    .record_failure = record_webdav_sync_failure,
    .notifier = database::webdav_auto_sync_notifier,
    .cycle = run_webdav_auto_upload,
};

const AutoUploadBackend<settings::S3SyncSettings> kS3Auto{
    .log_target = "quvix_lib::services::s3_auto_sync",
    .log_tag = "[S3][AutoSync]",
    .emit_tag = "[S3]",
    .status_event = kS3SyncStatusEvent,
    .saved = settings::get_s3_sync_settings,
    .upload = upload_s3_snapshot,
    .record_failure = record_s3_sync_failure,
    .notifier = database::s3_auto_sync_notifier,
    .cycle = run_s3_auto_upload,
};

// The workers' pacing: the ten quiet seconds, or under a test home the milliseconds of
// QUVIX_TEST_AUTO_SYNC_QUIET_MS, so that a browser test's automatic upload does not wait
// them out in real time.
AutoSyncPacing auto_upload_pacing() {
    AutoSyncPacing pacing;
    if (!config::test_home_override()) return pacing;
    const auto text = platform::env_var_lossy("QUVIX_TEST_AUTO_SYNC_QUIET_MS");
    if (!text || text->empty() || text->size() > 5 ||
        !std::all_of(text->begin(), text->end(), [](char c) { return c >= '0' && c <= '9'; }))
        return pacing;
    pacing.quiet = std::chrono::milliseconds(std::stoul(*text));
    // The worker looks again at most this far apart, an idle one too: never back to back.
    pacing.longest_wait =
        std::clamp<AutoSyncClock::duration>(pacing.quiet, std::chrono::milliseconds(10), pacing.longest_wait);
    return pacing;
}

// Read under the sync lock, as an upload reads it. A state that cannot be read is left to the
// upload, which reports why.
Result<bool> local_state_unchanged_since_sync(database::DatabaseHandle& db, const settings::WebDavSyncStatus& status) {
    if (!status.last_local_snapshot_id) return false;
    auto snap = TRY([&] {
        std::lock_guard local(services::sync_mutex());
        return build_sync_snapshot(db);
    }());
    return local_state_already_synced(status, local_state_id(snap));
}

// The status event an automatic upload sends the page; the error only with a failure.
struct AutoSyncStatusNotice {
    std::string source;
    std::string status;
    std::optional<std::string> error;
};

const core::codec::RecordCodec<AutoSyncStatusNotice>& auto_sync_status_notice_codec() {
    static const core::codec::RecordCodec<AutoSyncStatusNotice> codec = [] {
        core::codec::RecordCodec<AutoSyncStatusNotice> c("AutoSyncStatusNotice");
        c.required("source", &AutoSyncStatusNotice::source)
            .required("status", &AutoSyncStatusNotice::status)
            .optional("error", &AutoSyncStatusNotice::error, core::codec::Omit::IfNone);
        return c;
    }();
    return codec;
}

template <class Settings> bool auto_sync_wanted(const std::optional<Settings>& s) {
    return s && s->enabled && s->auto_sync;
}

// One per backend; lives until stop_auto_sync_workers or the process ends, and the notifier
// lets go of it first.
template <class Settings> struct AutoSyncRuntime {
    explicit AutoSyncRuntime(const AutoUploadBackend<Settings>& b) : backend(b) {}
    const AutoUploadBackend<Settings>& backend;
    std::mutex mutex;
    std::shared_ptr<AutoSyncWorker> worker;
    std::once_flag started;
    void stop() {
        backend.notifier().detach();
        std::shared_ptr<AutoSyncWorker> ending;
        {
            std::lock_guard lock(mutex);
            ending = std::move(worker);
        }
    }
    ~AutoSyncRuntime() { stop(); }
};

// Each backend has a settings type of its own, and so a runtime of its own.
template <class Settings> AutoSyncRuntime<Settings>& runtime_of(const AutoUploadBackend<Settings>& b) {
    static AutoSyncRuntime<Settings> runtime{b};
    return runtime;
}

template <class Settings>
void run_auto_upload(const AutoUploadBackend<Settings>& b, database::DatabaseHandle& db, app::Application& app) {
    if (!auto_sync_wanted(b.saved())) return;
    // The upload reads the local state under the sync lock, and waits on the server without it.
    std::lock_guard transfer(services::sync_transfer_mutex());
    auto s = b.saved();
    if (!auto_sync_wanted(s)) return;
    // The batch may hold no change of the user's: writes that put back what was there, or the
    // ones a download replaced whole. Uploading the state last synced would publish the other
    // device's own snapshot again under this one's name, and refuse that device's next upload.
    if (auto unchanged = local_state_unchanged_since_sync(db, s->status); unchanged && *unchanged) {
        core::log::log_target(b.log_target)->debug("{} Nothing changed since the last sync", b.log_tag);
        return;
    }
    auto r = b.upload(db, *s, std::nullopt);
    AutoSyncStatusNotice notice{"auto", "success", std::nullopt};
    if (!r) {
        b.record_failure(r.error(), "auto");
        notice.status = "error";
        notice.error = r.error().display();
    }
    const Json payload = auto_sync_status_notice_codec().write(notice);
    // A page that is gone cannot be told; the upload and its recorded status stand.
    try {
        app.events().emit(b.status_event, payload);
    } catch (const std::exception& e) {
        core::log::log_target(b.log_target)
            ->debug("{} failed to emit sync status update event: {}", b.emit_tag, e.what());
    }
    // Recorded, told to the page, then logged.
    if (!r) core::log::log_target(b.log_target)->warn("{} Upload failed: {}", b.log_tag, r.error().display());
}

template <class Settings>
Result<void> start_auto_sync_worker(const AutoUploadBackend<Settings>& b, const database::SharedDatabase& db,
                                    app::Application& app) {
    auto& runtime = runtime_of(b);
    std::call_once(runtime.started, [&] {
        std::lock_guard lock(runtime.mutex);
        database::SharedDatabase handle = db;
        runtime.worker = std::make_shared<AutoSyncWorker>(
            [&b, handle, &app](const AutoSyncBatch& batch) {
                core::log::log_target(b.log_target)
                    ->debug("{} Triggered by table={}, merged_changes={}", b.log_tag, batch.first_table, batch.count);
                b.cycle(*handle, app);
            },
            auto_upload_pacing());
        // A notice already past the notifier's lock keeps the worker alive until it is given.
        std::weak_ptr<AutoSyncWorker> weak = runtime.worker;
        b.notifier().attach([weak](std::string table) {
            auto worker = weak.lock();
            if (!worker) return false;
            worker->notice(table);
            return true;
        });
    });
    return {};
}

} // namespace

void run_webdav_auto_upload(database::DatabaseHandle& db, app::Application& app) {
    run_auto_upload(kWebDavAuto, db, app);
}

void run_s3_auto_upload(database::DatabaseHandle& db, app::Application& app) { run_auto_upload(kS3Auto, db, app); }

Result<void> start_webdav_auto_sync_worker(const database::SharedDatabase& db, app::Application& app) {
    return start_auto_sync_worker(kWebDavAuto, db, app);
}

Result<void> start_s3_auto_sync_worker(const database::SharedDatabase& db, app::Application& app) {
    return start_auto_sync_worker(kS3Auto, db, app);
}

void stop_auto_sync_workers() {
    runtime_of(kWebDavAuto).stop();
    runtime_of(kS3Auto).stop();
}

} // namespace quvix::services::cloud_sync
