#include "services/session/index/index_build.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <spdlog/spdlog.h>

#include "app/events.h"
#include "core/log/logging.h"
#include "services/session/index/source_prefetch.h"
#include "settings/store.h"

namespace quvix::services::session::index {

namespace {

std::atomic<bool> g_index_running{false};
std::atomic<bool> g_index_rerun_requested{false};
// Set when the program ends its builds: the running one stops at its next source or step.
std::atomic<bool> g_index_builds_ended{false};

// The build thread, kept joinable so that the program's end can wait for it.
struct IndexBuildThread {
    std::mutex mutex;
    std::thread thread;
    // A program that did not end its builds first: the last worker is stopped and joined
    // here rather than left to end the process from a destructor.
    ~IndexBuildThread() {
        if (!thread.joinable()) return;
        g_index_builds_ended = true;
        thread.join();
    }
};

IndexBuildThread& index_build_thread() {
    static IndexBuildThread slot;
    return slot;
}

// The log pacing of a build, back to the ordinary one when the build ends, however it ends.
class BuildPacing {
  public:
    explicit BuildPacing(IndexLogPacing pacing) { (void)set_index_build_pacing(pacing); }
    BuildPacing(const BuildPacing&) = delete;
    BuildPacing& operator=(const BuildPacing&) = delete;
    ~BuildPacing() { restore(); }
    // The closing that follows the build restores the pacing instead.
    void hand_over() { m_restored = true; }
    void restore() {
        if (m_restored) return;
        m_restored = true;
        try {
            (void)set_index_build_pacing(IndexLogPacing::Single); // a failure leaves only a slower log pacing
        } catch (...) {
            // Runs while a fault unwinds the build: nothing may escape here.
        }
    }

  private:
    bool m_restored = false;
};

bool build_search_enabled() {
    if (g_index_builds_ended) return false;
    return settings::with_settings([](const settings::AppSettings& s) { return s.session_content_search_enabled; });
}

void warn_build(const char* what, const std::string& error) {
    core::log::log_target(kSearchLogTarget)->warn("{}{}", what, error);
}

void session_index_worker(std::shared_ptr<const SessionIndexBackend> backend, app::EventSink* events) {
    while (true) {
        g_index_rerun_requested = false;
        try {
            rebuild_session_search_index(*backend, *events);
        } catch (const std::exception& e) {
            // A fault inside a reader must not end the process from this thread; the page
            // learns that the build stopped.
            warn_build("会话正文索引构建中断: ", e.what());
            auto last = current_index_status();
            last.running = false;
            publish_index_status(last, *events);
        }
        if (g_index_rerun_requested) continue;
        g_index_running = false;
        // A request that came between the check above and the flag going down: take it here
        // unless it already started a thread of its own.
        bool expected = false;
        if (g_index_rerun_requested && g_index_running.compare_exchange_strong(expected, true)) continue;
        return;
    }
}

} // namespace

SessionIndexStatus sync_session_index(std::shared_ptr<const SessionIndexBackend> backend, app::EventSink& events) {
    if (!build_search_enabled()) return current_index_status();
    if (!g_index_running.exchange(true)) {
        auto& slot = index_build_thread();
        std::lock_guard lock(slot.mutex);
        if (g_index_builds_ended) {
            g_index_running = false;
            return current_index_status();
        }
        // A previous worker has let the flag go and is only returning: it is joined here.
        if (slot.thread.joinable()) slot.thread.join();
        try {
            slot.thread = std::thread(session_index_worker, std::move(backend), &events);
        } catch (const std::exception& e) {
            // No thread could be started: nothing runs, so the next request may try again.
            g_index_running = false;
            warn_build("会话正文索引线程无法启动: ", e.what());
        }
    } else {
        g_index_rerun_requested = true;
    }
    return current_index_status();
}

namespace {

// The writer's half of one source: logs what a reader could not do, else stores the source
// in its own transaction. True when it wrote the source.
bool write_prepared_source(PreparedIndexSource& prepared, const std::string& provider_id,
                           const std::string& source_path) {
    if (prepared.fault) std::rethrow_exception(prepared.fault);
    switch (prepared.outcome) {
    case PreparedIndexSource::Outcome::Skipped:
    case PreparedIndexSource::Outcome::Unchanged:
        return false;
    case PreparedIndexSource::Outcome::LoadFailed:
        warn_build("读取会话正文索引源失败: ", prepared.error);
        return false;
    case PreparedIndexSource::Outcome::Ready:
        break;
    }
    auto written = with_session_index_raw([&](database::Connection& db) {
        return upsert_indexed_source(db, provider_id, source_path, prepared.resolved.fingerprint, prepared.messages);
    });
    if (!written) {
        warn_build("写入会话正文索引失败: ", written.error());
        return false;
    }
    return true;
}

} // namespace

IndexFillClosing fill_session_search_index(const SessionIndexBackend& backend, app::EventSink& events) {
    SqliteRevisionContext revisions; // its states reach the process-wide cache however the build ends
    IndexSessionList list = backend.list_sessions();

    std::vector<IndexSourceKey> sources;
    std::set<IndexSourceKey> seen;
    for (const auto& entry : list.entries) {
        if (!entry.source_path) continue;
        IndexSourceKey key{entry.provider_id, *entry.source_path};
        if (seen.insert(key).second) sources.push_back(std::move(key));
    }
    const std::uint64_t total = sources.size();
    publish_index_status({true, 0, total}, events);

    auto empty = is_session_index_empty();
    const bool started_empty = empty && *empty;
    // A first fill writes every source anew; its merging waits for the closing below.
    // Any other build merges as it goes (also after a fill that was cut short).
    const bool fill = started_empty && total >= kCompactAfterWrites;
    (void)set_index_merging(fill ? IndexMerging::FirstFill : IndexMerging::Steady);
    BuildPacing pacing(fill ? IndexLogPacing::FirstFill : IndexLogPacing::Build);
    if (auto pruned = prune_indexed_sources(list.complete_providers, seen); !pruned)
        warn_build("清理会话正文索引失败: ", pruned.error());

    std::uint64_t processed = 0;
    std::size_t written = 0;
    {
        // Readers resolve, compare and load the next sources while this thread writes them
        // in list order; a source that cannot be resolved or fingerprinted is skipped and
        // keeps its rows.
        IndexSourcePrefetcher ahead(backend, sources, revisions, default_prefetch_limits());
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (!build_search_enabled()) break;
            PreparedIndexSource prepared = ahead.take(i);
            if (write_prepared_source(prepared, sources[i].first, sources[i].second)) ++written;
            ++processed;
            if (processed % kStatusEverySources == 0) publish_index_status({true, processed, total}, events);
        }
    }

    // A first fill is worth a full merge of the FTS segments and a compaction, left to the
    // closing; otherwise a cheap checkpoint keeps the write-ahead log from growing.
    IndexFillClosing closing;
    closing.compact = written >= kCompactAfterWrites && started_empty;
    if (closing.compact) {
        pacing.hand_over();
    } else {
        auto maintained = checkpoint_session_index();
        if (!maintained) warn_build("整理会话正文索引失败: ", maintained.error());
        // A fill cut short: its merge settings go back too. When the checkpoint already
        // failed, this fails for the same cause (the setting off, the index unopenable) and
        // the one warning stands for both; the next build or open sets them again.
        if (fill)
            if (auto restored = set_index_merging(IndexMerging::Steady); !restored && maintained)
                warn_build("整理会话正文索引失败: ", restored.error());
        pacing.restore();
    }
    // Every source is searchable from here on: the closing only merges what is stored.
    publish_index_status({false, processed, total}, events);
    revisions.finish();
    return closing;
}

void close_session_index_fill(const IndexFillClosing& closing) {
    if (!closing.compact) return;
    // The fill's log pacing and merge settings stay until the merge is done, however the
    // closing ends (the setting switched off, a fault): then the ordinary ones come back.
    struct RestoreSettings {
        bool merging = true;
        ~RestoreSettings() {
            try {
                if (merging) (void)set_index_merging(IndexMerging::Steady);
                (void)set_index_build_pacing(IndexLogPacing::Single);
            } catch (...) {
                // Runs while a fault unwinds the closing: nothing may escape here.
            }
        }
    } restore;
    // FTS5's full merge, a bounded step at a time: between two steps a search takes the
    // index, over the segments as they stand (every step commits a consistent state).
    while (true) {
        if (g_index_builds_ended) return;
        auto merged = merge_index_segments_step(kMergeStepPages);
        if (!merged) {
            warn_build("整理会话正文索引失败: ", merged.error());
            return;
        }
        if (!*merged) break;
    }
    if (auto restored = set_index_merging(IndexMerging::Steady); !restored) {
        warn_build("整理会话正文索引失败: ", restored.error());
        return;
    }
    restore.merging = false;
    if (g_index_builds_ended) return;
    if (auto compacted = compact_session_index_aside(); !compacted)
        warn_build("整理会话正文索引失败: ", compacted.error());
}

void rebuild_session_search_index(const SessionIndexBackend& backend, app::EventSink& events) {
    close_session_index_fill(fill_session_search_index(backend, events));
}

IndexResult<void> clear_session_index() {
    return close_and_delete_session_index([] { reset_index_status(); });
}

bool session_index_build_running() { return g_index_running.load(); }

void end_session_index_builds() {
    g_index_builds_ended = true;
    std::thread worker;
    {
        auto& slot = index_build_thread();
        std::lock_guard lock(slot.mutex);
        worker = std::move(slot.thread);
    }
    if (worker.joinable()) worker.join();
}

} // namespace quvix::services::session::index
