#pragma once
// One sync run over every client's session logs: the importers run one after another in a
// fixed order, their counters are added up, a failing importer becomes one error text and the
// next one still runs. Runs started by the background pass and by the command are serialised
// by one process-wide lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/fifo_mutex.h"
#include "clients/usage_importer.h"
#include "core/result.h"
#include "database/database.h"
#include "database/session_ledger.h"

namespace quvix::app {
class Application;
} // namespace quvix::app

namespace quvix::services::usage {

using database::SessionSyncResult;

// Adds a successful importer's counters; a failed importer contributes only the text
// "<client> 同步失败: <error>".
void record_importer_outcome(SessionSyncResult& run, std::string_view client, const Result<SessionSyncResult>& outcome);

struct SessionImporter {
    std::string_view client; // the name its failures carry
    std::function<Result<SessionSyncResult>(database::DatabaseHandle&)> run;
    // Reads the request log only by request id and through the de-duplication lookup, so it
    // may run while a big first import has the other indexes dropped (one rebuild serves
    // consecutive such importers).
    bool bulk_safe = false;
    // Reads the request log only by request id and through the de-duplication lookup (the
    // importers of every client): behind a bulk import it waits for that index alone; any
    // other importer waits for every index the bulk import dropped.
    bool dedup_reader = false;
    // Starts the importer's reading ahead of its turn (see clients::PreparedUsageImport); the
    // run starts it when the importer before it begins. Empty, or a null job: the turn runs `run`.
    std::function<std::unique_ptr<clients::PreparedUsageImport>(database::DatabaseHandle&)> prepare{};
};

// Claude, Codex, Gemini, OpenCode, Grok Build, Pi, Oh My Pi, MCode, Antigravity, Kimi Code,
// GitHub Copilot CLI, DeepSeek Harness: each through its client module.
std::vector<SessionImporter> session_importers();

// Runs the importers in order; announces imported rows and raises the last-sync time. Never
// fails as a whole (an index rebuild that fails is one more error text).
SessionSyncResult run_session_importers(database::DatabaseHandle& db, const std::vector<SessionImporter>& importers);
SessionSyncResult sync_all_session_usage(database::DatabaseHandle& db);

// Unix milliseconds at which the latest run finished; 0 before the first. Only ever grows.
std::int64_t last_session_sync_ms();
void raise_last_session_sync_ms(std::int64_t ms);

// Held for a whole run by the background pass, the sync command and the Codex usage rebuild.
app::FifoMutex& session_usage_sync_lock();

// The "usage-log-recorded" announcement: a burst of notifications within 200 milliseconds
// becomes one event.
class UsageEventNotifier {
  public:
    explicit UsageEventNotifier(app::Application& app) : m_app(app) {}
    void notify();

  private:
    app::Application& m_app;
    // Shared with the scheduled emit, which may outlive this object but not the application.
    std::shared_ptr<std::atomic<bool>> m_pending = std::make_shared<std::atomic<bool>>(false);
};

namespace usage_events {
// Stores the application once; later calls are ignored.
void init(app::Application& app);
namespace detail {
// The notifier of the stored application; session_sync_testing.h forgets it.
std::atomic<UsageEventNotifier*>& notifier_slot();
} // namespace detail
} // namespace usage_events

// Schedules one "usage-log-recorded" event; does nothing before usage_events::init.
void notify_usage_log_recorded();

} // namespace quvix::services::usage
