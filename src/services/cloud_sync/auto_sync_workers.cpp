#include "services/cloud_sync/auto_sync_workers.h"

#include <spdlog/spdlog.h>

#include <memory>

#include "app/events.h"
#include "core/log/logging.h"
#include "database/sync_notify.h"
#include "services/cloud_sync/auto_sync.h"
#include "services/cloud_sync/s3.h"
#include "services/cloud_sync/webdav.h"
#include "services/sync_mutex.h"
#include "settings/accessors.h"

namespace quvix::services::cloud_sync {

namespace {

constexpr std::string_view kWebDavAutoLogTarget = "quvix_lib::services::webdav_auto_sync";

template <class Settings> bool auto_sync_wanted(const std::optional<Settings>& s) {
    return s && s->enabled && s->auto_sync;
}

// Lives until stop_auto_sync_workers or the process ends; the notifier lets go of it first.
struct WebDavAutoSyncRuntime {
    std::mutex mutex;
    std::shared_ptr<AutoSyncWorker> worker;
    void stop() {
        database::webdav_auto_sync_notifier().detach();
        std::shared_ptr<AutoSyncWorker> ending;
        {
            std::lock_guard lock(mutex);
            ending = std::move(worker);
        }
    }
    ~WebDavAutoSyncRuntime() { stop(); }
};

WebDavAutoSyncRuntime& webdav_auto_sync_runtime() {
    static WebDavAutoSyncRuntime runtime;
    return runtime;
}

// The S3 twin, fed by its own notifier.
struct S3AutoSyncRuntime {
    std::mutex mutex;
    std::shared_ptr<AutoSyncWorker> worker;
    void stop() {
        database::s3_auto_sync_notifier().detach();
        std::shared_ptr<AutoSyncWorker> ending;
        {
            std::lock_guard lock(mutex);
            ending = std::move(worker);
        }
    }
    ~S3AutoSyncRuntime() { stop(); }
};

S3AutoSyncRuntime& s3_auto_sync_runtime() {
    static S3AutoSyncRuntime runtime;
    return runtime;
}

} // namespace

void run_webdav_auto_upload(database::DatabaseHandle& db, app::Application& app) {
    if (!auto_sync_wanted(settings::get_webdav_sync_settings())) return;
    std::lock_guard sync(services::sync_mutex());
    auto s = settings::get_webdav_sync_settings();
    if (!auto_sync_wanted(s)) return;
    auto r = upload_webdav_snapshot(db, *s);
    Json payload = Json::object();
    payload["source"] = "auto";
    if (r) {
        payload["status"] = "success";
    } else {
        record_webdav_sync_failure(r.error(), "auto");
        payload["status"] = "error";
        payload["error"] = r.error().display();
        core::log::log_target(kWebDavAutoLogTarget)->warn("[WebDAV][AutoSync] Upload failed: {}", r.error().display());
    }
    app.events().emit(kWebDavSyncStatusEvent, payload);
}

Result<void> start_webdav_auto_sync_worker(const database::SharedDatabase& db, app::Application& app) {
    static std::once_flag once;
    auto& runtime = webdav_auto_sync_runtime();
    std::call_once(once, [&] {
        std::lock_guard lock(runtime.mutex);
        database::SharedDatabase handle = db;
        runtime.worker = std::make_shared<AutoSyncWorker>([handle, &app](const AutoSyncBatch& batch) {
            core::log::log_target(kWebDavAutoLogTarget)
                ->debug("[WebDAV][AutoSync] Triggered by table={}, merged_changes={}", batch.first_table, batch.count);
            run_webdav_auto_upload(*handle, app);
        });
        // A notice already past the notifier's lock keeps the worker alive until it is given.
        std::weak_ptr<AutoSyncWorker> weak = runtime.worker;
        database::webdav_auto_sync_notifier().attach([weak](std::string table) {
            auto worker = weak.lock();
            if (!worker) return false;
            worker->notice(table);
            return true;
        });
    });
    return {};
}

void stop_auto_sync_workers() {
    webdav_auto_sync_runtime().stop();
    s3_auto_sync_runtime().stop();
}

void run_s3_auto_upload(database::DatabaseHandle& db, app::Application& app) {
    if (!auto_sync_wanted(settings::get_s3_sync_settings())) return;
    std::lock_guard sync(services::sync_mutex());
    auto s = settings::get_s3_sync_settings();
    if (!auto_sync_wanted(s)) return;
    auto r = upload_s3_snapshot(db, *s);
    Json payload = Json::object();
    payload["source"] = "auto";
    if (r) {
        payload["status"] = "success";
    } else {
        record_s3_sync_failure(r.error(), "auto");
        payload["status"] = "error";
        payload["error"] = r.error().display();
        core::log::log_target("quvix_lib::services::s3_auto_sync")
            ->warn("[S3][AutoSync] Upload failed: {}", r.error().display());
    }
    app.events().emit(kS3SyncStatusEvent, payload);
}

Result<void> start_s3_auto_sync_worker(const database::SharedDatabase& db, app::Application& app) {
    static std::once_flag once;
    auto& runtime = s3_auto_sync_runtime();
    std::call_once(once, [&] {
        std::lock_guard lock(runtime.mutex);
        database::SharedDatabase handle = db;
        runtime.worker = std::make_shared<AutoSyncWorker>([handle, &app](const AutoSyncBatch& batch) {
            core::log::log_target("quvix_lib::services::s3_auto_sync")
                ->debug("[S3][AutoSync] Triggered by table={}, merged_changes={}", batch.first_table, batch.count);
            run_s3_auto_upload(*handle, app);
        });
        std::weak_ptr<AutoSyncWorker> weak = runtime.worker;
        database::s3_auto_sync_notifier().attach([weak](std::string table) {
            auto worker = weak.lock();
            if (!worker) return false;
            worker->notice(table);
            return true;
        });
    });
    return {};
}

} // namespace quvix::services::cloud_sync
