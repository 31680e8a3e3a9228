#pragma once
// The work that runs beside the web interface for the life of the process: the daily
// database upkeep and the session-usage synchronisation every ten minutes. Both are
// started once, at the end of the start-up maintenance pass.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/fifo_mutex.h"
#include "assembly/database_startup.h"
#include "database/database.h"

namespace quvix::assembly {

struct SessionUsageSummary {
    std::size_t errors = 0;
};

// One synchronisation of every client's session logs into usage records: the real sync of
// every client's importer unless another one is registered (tests register their own;
// registering none restores the real one).
using SessionUsageSyncer = std::function<SessionUsageSummary(database::DatabaseHandle&)>;
void set_session_usage_syncer(SessionUsageSyncer syncer);

// Held for a whole synchronisation by the periodic pass and by the commands that synchronise
// or rebuild usage, so that two never run at once; a second caller waits for the first.
app::FifoMutex& session_usage_lock();

// The blocking body of a pass: a forced pass first fills in missing request-log costs; then,
// when automatic synchronisation is on, every client's session logs are read.
SessionUsageSummary session_usage_sync_job(database::DatabaseHandle& db, bool forced);

// One pass: an unforced pass does nothing (and takes no lock) while automatic
// synchronisation is off; errors of the pass are logged as a count.
void sync_session_usage_once(database::DatabaseHandle& db, bool forced);

// A forced pass at once, then an unforced one every `period`, skipping missed ticks.
class SessionUsageSyncTask {
  public:
    explicit SessionUsageSyncTask(database::SharedDatabase db, std::chrono::seconds period = std::chrono::seconds(600));
    ~SessionUsageSyncTask();
    SessionUsageSyncTask(const SessionUsageSyncTask&) = delete;
    SessionUsageSyncTask& operator=(const SessionUsageSyncTask&) = delete;

    std::uint64_t passes() const { return m_passes.load(); }

  private:
    void loop(std::stop_token stop);

    database::SharedDatabase m_db;
    std::chrono::seconds m_period;
    std::atomic<std::uint64_t> m_passes{0};
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::jthread m_thread;
};

// Owns the two loops; `start` begins them once per owner, in order maintenance then session
// usage, and later calls do nothing.
class BackgroundLoops {
  public:
    void start(database::SharedDatabase db);
    bool started() const;

  private:
    mutable std::mutex m_mutex;
    std::unique_ptr<assembly::PeriodicMaintenanceTask> m_maintenance;
    std::unique_ptr<SessionUsageSyncTask> m_session_usage;
};

} // namespace quvix::assembly
