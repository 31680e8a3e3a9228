#pragma once
// The database steps of start-up: refuse a file written by a newer build (leaving the
// start-up error for the web interface), then open, create and upgrade `quvix.db`,
// asking the user whether to retry when that fails.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "database/database.h"

namespace quvix::assembly {

enum class StartupOutcomeKind : std::uint8_t {
    Opened,        // the handle is ready
    VersionTooNew, // the start-up error is stored; set-up ends without opening
    ExitRequested, // the user chose to exit after a failure (exit status 1)
};

struct StartupOutcome {
    StartupOutcomeKind kind;
    database::SharedDatabase db; // set when Opened
};

// Shows the failure dialog for (database path, error text); true means "Retry".
using AskRetry = std::function<bool(const std::string& db_path, const std::string& error)>;

StartupOutcome open_database_at_startup(const std::filesystem::path& data_dir, const AskRetry& ask_retry);

} // namespace quvix::assembly

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::assembly {

// The database part of the application's set-up in one call: open (or refuse) the
// database and, once it is open, register the `AppState` that holds it.
StartupOutcome start_database(app::Application& app, const std::filesystem::path& data_dir, const AskRetry& ask_retry);

// The next tick of an interval timer whose first tick was at `first`: the first multiple of
// `period` after `now`. Ticks missed while the machine slept or a run overran are skipped,
// never fired in a burst.
std::chrono::steady_clock::time_point next_interval_tick(std::chrono::steady_clock::time_point first,
                                                         std::chrono::steady_clock::time_point now,
                                                         std::chrono::seconds period);

// Runs the periodic maintenance at once and then every 24 hours on its own thread, one
// run at a time, until destroyed. Failures are logged and never end the loop, a pass that
// ends abnormally (throws) included.
class PeriodicMaintenanceTask {
  public:
    using Pass = std::function<Result<void>(database::DatabaseHandle&)>;
    explicit PeriodicMaintenanceTask(database::SharedDatabase db,
                                     std::chrono::seconds interval = std::chrono::seconds(86400), Pass pass = {});
    ~PeriodicMaintenanceTask();
    PeriodicMaintenanceTask(const PeriodicMaintenanceTask&) = delete;
    PeriodicMaintenanceTask& operator=(const PeriodicMaintenanceTask&) = delete;

    // Completed runs so far (for tests).
    std::uint64_t runs() const { return m_runs.load(); }

  private:
    void loop(std::stop_token stop);

    database::SharedDatabase m_db;
    std::chrono::seconds m_interval;
    Pass m_pass;
    std::atomic<std::uint64_t> m_runs{0};
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::jthread m_thread;
};

} // namespace quvix::assembly
