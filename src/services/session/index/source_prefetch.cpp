/*
 * Prepares index sources on worker threads while one writer stores them, handing results over
 * through a slot per source in m_ready. A worker claims the next index under m_mutex, prepares it
 * unlocked, then fills the slot and signals; take() waits for that slot, empties it and moves
 * m_next_take on, which opens room for further claims. One condition variable serves both sides.
 * The prefetcher keeps references to the backend, the source list and the revisions, so these must
 * outlive it, and the list must keep its length and order meanwhile.
 */
#include "services/session/index/source_prefetch.h"

#include <algorithm>
#include <utility>

#include "core/text/unicode.h"
#include "platform/current_process.h"
#include "settings/store.h"

namespace quvix::services::session::index {

namespace {

bool prefetch_search_enabled() {
    return settings::with_settings([](const settings::AppSettings& s) { return s.session_content_search_enabled; });
}

// Counts both text forms. The sum is added when a slot is filled and subtracted when it is taken,
// so a result must reach take() with its messages unchanged or m_held_bytes drifts.
std::size_t prepared_bytes(const PreparedIndexSource& source) {
    std::size_t n = 0;
    for (const auto& m : source.messages) n += m.text.size() + m.normalized.size();
    return n;
}

} // namespace

void normalize_indexed_messages(std::vector<IndexedMessageText>& messages) {
    for (auto& m : messages)
        if (m.normalized.empty()) m.normalized = core::text::to_lower(m.text);
}

PreparedIndexSource prepare_index_source(const SessionIndexBackend& backend, const IndexSourceKey& source,
                                         SqliteRevisionContext& revisions, std::mutex& resolve_mutex) {
    PreparedIndexSource out;
    try {
        const auto& [provider, path] = source;
        IndexResult<ResolvedIndexSource> resolved = [&] {
            // Only the resolve step is serialised; the lock ends with the lambda, so the
            // fingerprint read and the loading below can overlap between workers.
            std::lock_guard lock(resolve_mutex);
            return backend.resolve(provider, path, revisions);
        }();
        if (!resolved) return out; // skipped; its rows stay as they are
        out.resolved = std::move(*resolved);
        // An unreadable stored detector counts as a source not indexed yet.
        auto stored = read_indexed_fingerprint(provider, path);
        if (stored && *stored && **stored == out.resolved.fingerprint) {
            out.outcome = PreparedIndexSource::Outcome::Unchanged;
            return out;
        }
        auto messages = backend.load_messages(provider, out.resolved.loader_path);
        if (!messages) {
            out.outcome = PreparedIndexSource::Outcome::LoadFailed;
            out.error = std::move(messages).error();
            return out;
        }
        out.messages = std::move(*messages);
        normalize_indexed_messages(out.messages);
        out.outcome = PreparedIndexSource::Outcome::Ready;
    } catch (...) {
        // Drops anything half filled, so a fault arrives with the outcome Skipped and no messages.
        // An exception leaving a thread function would end the process.
        out = PreparedIndexSource{};
        out.fault = std::current_exception();
    }
    return out;
}

PrefetchLimits default_prefetch_limits() {
    const std::size_t cores = platform::usable_cpu_count();
    PrefetchLimits limits;
    // One core is left for the writer: 8 usable cores give 7, clamped to 6 workers and a window of
    // 12; a single core still gives 1 worker and a window of 2.
    limits.workers = std::clamp<std::size_t>(cores - 1, 1, 6);
    limits.window = 2 * limits.workers;
    return limits;
}

IndexSourcePrefetcher::IndexSourcePrefetcher(const SessionIndexBackend& backend,
                                             const std::vector<IndexSourceKey>& sources,
                                             SqliteRevisionContext& revisions, PrefetchLimits limits)
    : m_backend(backend), m_sources(sources), m_revisions(revisions), m_limits(limits), m_ready(sources.size()) {
    m_limits.workers = std::max<std::size_t>(1, m_limits.workers);
    m_limits.window = std::max<std::size_t>(1, m_limits.window);
    const std::size_t count = std::min(m_limits.workers, sources.size());
    try {
        for (std::size_t i = 0; i < count; ++i) m_workers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones started do the work; with none, take()
        // prepares on the writer's own thread.
    }
}

IndexSourcePrefetcher::~IndexSourcePrefetcher() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (auto& worker : m_workers) worker.join();
}

bool IndexSourcePrefetcher::may_claim_locked() const {
    if (m_next_claim >= m_sources.size()) return false;
    if (m_next_claim == m_next_take) return true; // the writer is waiting for this one
    // With m_next_take 3 and a window of 4, sources up to index 7 may be claimed, provided the
    // finished results not yet taken are below the byte budget.
    return m_next_claim <= m_next_take + m_limits.window && m_held_bytes < m_limits.budget_bytes;
}

void IndexSourcePrefetcher::work() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [this] { return m_stopping || m_next_claim >= m_sources.size() || may_claim_locked(); });
        if (m_stopping || m_next_claim >= m_sources.size()) return;
        const std::size_t index = m_next_claim++;
        lock.unlock();
        // With the setting switched off the writer stops at its next source; reading
        // further ahead would only be thrown away.
        PreparedIndexSource prepared =
            prefetch_search_enabled() ? prepare_index_source(m_backend, m_sources[index], m_revisions, m_resolve_mutex)
                                      : PreparedIndexSource{};
        lock.lock();
        m_held_bytes += prepared_bytes(prepared);
        // The slot is filled for skipped sources too; take() would otherwise wait on it for ever.
        m_ready[index] = std::move(prepared);
        m_changed.notify_all();
    }
}

PreparedIndexSource IndexSourcePrefetcher::take(std::size_t index) {
    std::unique_lock lock(m_mutex);
    if (m_workers.empty()) {
        // No worker could be started: prepare in place.
        m_next_take = index + 1;
        m_next_claim = std::max(m_next_claim, m_next_take);
        lock.unlock();
        return prepare_index_source(m_backend, m_sources[index], m_revisions, m_resolve_mutex);
    }
    // An index taken a second time would wait here without end, since its slot is emptied and no
    // worker claims it again.
    m_changed.wait(lock, [&] { return m_ready[index].has_value(); });
    PreparedIndexSource out = std::move(*m_ready[index]);
    m_ready[index].reset();
    m_held_bytes -= prepared_bytes(out);
    m_next_take = index + 1;
    m_changed.notify_all();
    return out;
}

} // namespace quvix::services::session::index
