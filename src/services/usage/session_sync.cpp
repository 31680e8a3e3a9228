#include "services/usage/session_sync.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

#include "app/application.h"
#include "clients/registry.h"
#include "clients/shared/usage_pipeline.h"
#include "database/request_log_bulk.h"
#include "database/usage_rollup.h"
#include <spdlog/spdlog.h>

#include "clients/client_orders.h"
#include "core/log/logging.h"
#include "core/log/phase_log.h"
#include "platform/current_process.h"

namespace quvix::services::usage {

namespace {

// A sync run that read at least this many files hands their freed memory back at its end.
constexpr std::uint32_t kMemoryReturnMinFiles = 10'000;

std::atomic<std::int64_t>& sync_last_ms() {
    static std::atomic<std::int64_t> value{0};
    return value;
}

std::int64_t sync_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

SessionImporter sync_module_importer(const clients::ClientModule& module) {
    const clients::UsageImporter* importer = module.usage();
    return {module.display_name(),
            [importer](database::DatabaseHandle& db) { return importer->import_session_usage(db); },
            importer->imports_in_bulk(), importer->reads_request_log_by_id_and_dedup(),
            [importer](database::DatabaseHandle& db) { return importer->prepare_session_usage(db); }};
}

void sync_finish_bulk(SessionSyncResult& run, database::RequestLogBulkScope& scope) {
    if (auto rebuilt = scope.finish(); !rebuilt) run.errors.push_back(rebuilt.error().display());
}

// The new rows are summed into the roll-ups before the run answers, so that the statistics
// the usage page asks for next read sums instead of summing a first import's rows
// themselves. A failure only leaves that work to the next statistic.
void sync_fill_rollups(database::DatabaseHandle& db, database::RequestLogRelaxedRun& relaxed) {
    // They read the new rows' hours through the time index, which is built first; a first
    // import's are read meanwhile without it.
    const auto ahead = relaxed.take_rollup_read_ahead();
    core::log::PhaseTimer waiting("roll-ups: time index wait");
    auto lock = db.lock_indexed(database::kRequestLogTimeIndex);
    waiting.stop();
    if (!lock) return;
    const core::log::PhaseTimer filling("roll-ups");
    if (auto filled = database::usage_rollup_catch_up(lock->conn(), &db, ahead.get()); !filled)
        core::log::log_target("quvix_lib")
            ->warn("Usage roll-ups not filled after the session sync: {}", filled.error().display());
    // Still holding the connection: the build behind the run may take it next, for a while.
    relaxed.restore(lock->conn());
    database::RequestLogDedupStandIn::seal(*lock);
}

} // namespace

void record_importer_outcome(SessionSyncResult& run, std::string_view client,
                             const Result<SessionSyncResult>& outcome) {
    if (outcome) {
        database::merge_sync_counts(run, *outcome);
        return;
    }
    run.errors.push_back(std::string(client) + " 同步失败: " + outcome.error().display());
}

std::vector<SessionImporter> session_importers() {
    std::vector<SessionImporter> importers;
    for (const clients::ClientModule* module : clients::modules_in(clients::ClientOrder::UsageSync))
        importers.push_back(sync_module_importer(*module));
    return importers;
}

SessionSyncResult run_session_importers(database::DatabaseHandle& db, const std::vector<SessionImporter>& importers) {
    // Where the run's time goes, logged as it ends: a caller that times what comes before
    // (the command's wait for a run under way) binds a log of its own first.
    core::log::PhaseLog own_phases;
    core::log::PhaseLog* phases = core::log::bound_phase_log() ? core::log::bound_phase_log() : &own_phases;
    const core::log::PhaseLogBinding bound(phases);
    const auto started = core::log::PhaseLog::Clock::now();
    SessionSyncResult run;
    // The indexes a bulk import leaves behind are built once the importers that follow it have
    // done what needs none of them (or one of them waits for one), so that they do not wait
    // for the connection between two indexes.
    // An index being built behind an earlier run gives the connection way to this one; the
    // log shows how long its statement took to notice.
    core::log::PhaseTimer giving_way("index build gives way");
    std::optional<database::DatabaseHandle::IndexBuildHold> build_hold(std::in_place, db);
    giving_way.stop();
    database::RequestLogRelaxedRun relaxed(db);
    // A first import's memory answers the de-duplication look-ups while its index is built
    // behind it, so that the run a moment later waits neither for that build nor for any.
    const database::RequestLogDedupStandIn stand_in(db);
    std::optional<database::RequestLogBulkScope> bulk;
    // The next importer reads and parses while this one writes. A job not consumed (the run
    // left early) is stopped and joined with this vector.
    std::vector<std::unique_ptr<clients::PreparedUsageImport>> prepared(importers.size());
    for (std::size_t i = 0; i < importers.size(); ++i) {
        const SessionImporter& importer = importers[i];
        if (i + 1 < importers.size() && importers[i + 1].prepare) {
            const core::log::PhaseTimer preparing("read-ahead start");
            prepared[i + 1] = importers[i + 1].prepare(db);
        }
        if (!importer.bulk_safe && bulk) {
            const core::log::PhaseTimer finishing("bulk finish");
            sync_finish_bulk(run, *bulk);
            bulk.reset();
        }
        // Outside a bulk scope the importer reads through indexes that a bulk import (of this
        // run or an earlier one) may still be building behind the run: it waits for those it
        // reads through, once it takes the connection (one without any logs never does).
        std::optional<database::DatabaseHandle::IndexNeed> need;
        const bool reads_dedup = importer.bulk_safe || importer.dedup_reader;
        if (!bulk && !(reads_dedup && stand_in.bound()))
            need.emplace(db, reads_dedup ? database::kRequestLogDedupIndex : std::string_view{});
        // The indexes and the copy of the import's log into the database file are built
        // behind the run.
        if (importer.bulk_safe && !bulk) bulk.emplace(true);
        core::log::PhaseTimer importing(importer.client);
        const std::uint64_t imported_before = run.imported;
        if (prepared[i]) {
            record_importer_outcome(run, importer.client, prepared[i]->import(db));
            prepared[i].reset();
        } else {
            record_importer_outcome(run, importer.client, importer.run(db));
        }
        importing.stop();
        // A big import freed the files it read: the memory goes back before the next one (and
        // the roll-ups) take theirs, so that the run's peak is one importer's, not their sum.
        // A reading thread hands it back while this one goes on writing.
        if (run.imported - imported_before >= database::kBulkImportMinRows)
            clients::shared::run_on_reader([] { platform::return_free_memory(); });
    }
    if (bulk) {
        const core::log::PhaseTimer finishing("bulk finish");
        sync_finish_bulk(run, *bulk);
    }
    // Without roll-ups to fill, the settings come back before the build may take the
    // connection; otherwise under the roll-ups' own hold of it.
    // The run's last change to the connection is behind it here (or after the roll-ups), so
    // what stands in for the de-duplication index is sealed here too, the connection held.
    if (run.imported == 0) {
        if (auto lock = db.lock_unindexed(); lock) {
            relaxed.restore(lock->conn());
            database::RequestLogDedupStandIn::seal(*lock);
        }
        relaxed.restore();
    }
    build_hold.reset();
    // A run that read a great many files frees as much as a big import does even when they
    // held no rows to import (a hundred thousand sessions without usage): that memory would
    // otherwise stay resident under whatever the program does next.
    if (run.imported >= database::kBulkImportMinRows || run.files_scanned >= kMemoryReturnMinFiles) {
        // What the importers still held went with them. A reading thread hands it back while
        // the roll-ups start: what they take meanwhile comes from the blocks freed, not from
        // more of the system's memory.
        const core::log::PhaseTimer returning("memory return");
        clients::shared::run_on_reader([] { platform::return_free_memory(); });
    }
    if (run.imported != 0) sync_fill_rollups(db, relaxed);
    relaxed.restore();
    if (run.imported != 0) {
        const core::log::PhaseTimer announcing("events");
        notify_usage_log_recorded();
    }
    raise_last_session_sync_ms(sync_now_ms());
    const double total = std::chrono::duration<double, std::milli>(core::log::PhaseLog::Clock::now() - started).count();
    core::log::log_target("quvix_lib::services::session_usage")
        ->info("[SESSION-SYNC] run of {:.1f} ms ({} imported, {} files): {}", total, run.imported, run.files_scanned,
               phases->text());
    return run;
}

SessionSyncResult sync_all_session_usage(database::DatabaseHandle& db) {
    return run_session_importers(db, session_importers());
}

std::int64_t last_session_sync_ms() { return sync_last_ms().load(); }

void raise_last_session_sync_ms(std::int64_t ms) {
    auto& value = sync_last_ms();
    std::int64_t seen = value.load();
    // A late finisher never moves the time backwards.
    while (seen < ms && !value.compare_exchange_weak(seen, ms)) {
    }
}

app::FifoMutex& session_usage_sync_lock() {
    static app::FifoMutex m;
    return m;
}

void UsageEventNotifier::notify() {
    if (m_pending->exchange(true)) return;
    m_app.tasks().post([&app = m_app, pending = m_pending] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pending->store(false, std::memory_order_release);
        // A window that cannot be told is no reason to lose the next notification.
        try {
            app.events().emit("usage-log-recorded", Json(nullptr));
        } catch (const std::exception& e) {
            core::log::log_target("quvix_lib::usage_events")->warn("emit usage-log-recorded 失败: {}", e.what());
        }
    });
}

namespace usage_events {

void init(app::Application& app) {
    auto log = core::log::log_target("quvix_lib::usage_events");
    // Lives for the process, as the application it serves.
    auto* fresh = new UsageEventNotifier(app);
    UsageEventNotifier* expected = nullptr;
    if (usage_events::detail::notifier_slot().compare_exchange_strong(expected, fresh)) {
        log->info("[usage-event] AppHandle 已注入，事件推送启用");
        return;
    }
    delete fresh;
    log->debug("usage_events::init 重复调用，已忽略");
}

std::atomic<UsageEventNotifier*>& detail::notifier_slot() {
    static std::atomic<UsageEventNotifier*> slot{nullptr};
    return slot;
}

} // namespace usage_events

void notify_usage_log_recorded() {
    if (UsageEventNotifier* notifier = usage_events::detail::notifier_slot().load()) notifier->notify();
}

} // namespace quvix::services::usage
