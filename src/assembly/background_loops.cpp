#include "assembly/background_loops.h"

#include <exception>

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "database/maintenance.h"
#include "services/usage/session_sync.h"
#include "settings/store.h"

namespace quvix::assembly {

namespace {

std::mutex& loops_syncer_mutex() {
    static std::mutex m;
    return m;
}

SessionUsageSummary loops_real_sync(database::DatabaseHandle& db) {
    const auto result = services::usage::sync_all_session_usage(db);
    return SessionUsageSummary{result.errors.size()};
}

SessionUsageSyncer& loops_syncer() {
    static SessionUsageSyncer syncer = loops_real_sync;
    return syncer;
}

bool loops_auto_sync_enabled() { return settings::read_settings_snapshot().session_auto_sync_enabled; }

} // namespace

void set_session_usage_syncer(SessionUsageSyncer syncer) {
    std::lock_guard lock(loops_syncer_mutex());
    loops_syncer() = syncer ? std::move(syncer) : SessionUsageSyncer(loops_real_sync);
}

app::FifoMutex& session_usage_lock() { return services::usage::session_usage_sync_lock(); }

SessionUsageSummary session_usage_sync_job(database::DatabaseHandle& db, bool forced) {
    if (forced)
        if (auto filled = database::backfill_request_log_costs(db); !filled)
            core::log::log_target("quvix_lib")
                ->warn("Usage cost startup backfill failed: {}", filled.error().display());
    if (!loops_auto_sync_enabled()) return {};
    SessionUsageSyncer syncer;
    {
        std::lock_guard lock(loops_syncer_mutex());
        syncer = loops_syncer();
    }
    return syncer ? syncer(db) : SessionUsageSummary{};
}

void sync_session_usage_once(database::DatabaseHandle& db, bool forced) {
    if (!forced && !loops_auto_sync_enabled()) return;
    std::lock_guard lock(session_usage_lock());
    SessionUsageSummary summary;
    try {
        summary = session_usage_sync_job(db, forced);
    } catch (const std::exception& e) {
        // A pass that ends abnormally is reported and the loop carries on with the next tick.
        core::log::log_target("quvix_lib")->warn("Session usage blocking task failed: {}", e.what());
        return;
    }
    if (summary.errors > 0)
        core::log::log_target("quvix_lib")->warn("Session usage sync completed with {} error(s)", summary.errors);
}

SessionUsageSyncTask::SessionUsageSyncTask(database::SharedDatabase db, std::chrono::seconds period)
    : m_db(std::move(db)), m_period(period), m_thread([this](std::stop_token stop) { loop(stop); }) {}

SessionUsageSyncTask::~SessionUsageSyncTask() {
    m_thread.request_stop();
    m_wake.notify_all();
}

void SessionUsageSyncTask::loop(std::stop_token stop) {
    // The first pass right after start, forced; the timer's own first tick is then consumed,
    // so the next pass comes one period later.
    sync_session_usage_once(*m_db, true);
    ++m_passes;
    const auto first = std::chrono::steady_clock::now();
    for (;;) {
        const auto next = assembly::next_interval_tick(first, std::chrono::steady_clock::now(), m_period);
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_until(lock, stop, next, [] { return false; });
        }
        if (stop.stop_requested()) return;
        sync_session_usage_once(*m_db, false);
        ++m_passes;
    }
}

void BackgroundLoops::start(database::SharedDatabase db) {
    std::lock_guard lock(m_mutex);
    if (m_maintenance || !db) return;
    m_maintenance = std::make_unique<assembly::PeriodicMaintenanceTask>(db);
    m_session_usage = std::make_unique<SessionUsageSyncTask>(db);
}

bool BackgroundLoops::started() const {
    std::lock_guard lock(m_mutex);
    return m_maintenance != nullptr;
}

} // namespace quvix::assembly
