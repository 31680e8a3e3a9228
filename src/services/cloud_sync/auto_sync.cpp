/*
 * Gathers change notices into one open batch and hands it to the upload callback on a worker
 * thread once it is due. `notice` and the worker share the batch and the stop flag under one
 * mutex, which is let go while the upload runs.
 */
#include "services/cloud_sync/auto_sync.h"

#include <algorithm>

namespace quvix::services::cloud_sync {

std::optional<AutoSyncClock::duration> auto_sync_wait_step(AutoSyncClock::time_point last_notice,
                                                           AutoSyncClock::time_point now,
                                                           const AutoSyncPacing& pacing) {
    const auto elapsed = std::max(now - last_notice, AutoSyncClock::duration::zero());
    if (elapsed >= pacing.quiet) return std::nullopt;
    // With the default pacing, 3 s after the last notice 7 s remain, so the step is 1 s; after 9.6
    // s it is 0.4 s.
    return std::min(pacing.quiet - elapsed, pacing.longest_wait);
}

void AutoSyncBatch::add(std::string_view table, AutoSyncClock::time_point now) {
    if (!first) {
        first = now;
        first_table = std::string(table);
    }
    last = now;
    ++count;
}

std::optional<AutoSyncClock::duration> AutoSyncBatch::wait_step(AutoSyncClock::time_point now,
                                                                const AutoSyncPacing& pacing) const {
    if (!first) return pacing.longest_wait;
    const auto step = auto_sync_wait_step(last, now, pacing);
    if (!step) return std::nullopt;
    const auto age = std::max(now - *first, AutoSyncClock::duration::zero());
    if (age >= pacing.max_delay) return std::nullopt;
    // 59.5 s after the first notice and 0.2 s after the last, the step of 1 s is cut to 0.5 s, so
    // the limit is not overslept.
    return std::min(*step, pacing.max_delay - age);
}

AutoSyncWorker::AutoSyncWorker(Upload upload, AutoSyncPacing pacing)
    : m_upload(std::move(upload)), m_pacing(pacing), m_thread([this] { run(); }) {}

AutoSyncWorker::~AutoSyncWorker() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, or the wake could fall between the worker's check of the flag and
        // its wait, and be lost.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void AutoSyncWorker::notice(std::string_view table) {
    bool opened = false;
    {
        std::lock_guard lock(m_mutex);
        opened = !m_batch.first;
        m_batch.add(table, AutoSyncClock::now());
    }
    // A later notice only moves the batch's last instant, which the worker reads on its next look.
    if (opened) m_wake.notify_one();
}

void AutoSyncWorker::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (!m_batch.first) {
            m_wake.wait(lock);
            continue;
        }
        if (auto step = m_batch.wait_step(AutoSyncClock::now(), m_pacing)) {
            m_wake.wait_for(lock, *step);
            continue;
        }
        // Emptied before the lock is let go: a notice during the upload opens a fresh batch, which
        // the next turn finds without needing its wake.
        AutoSyncBatch batch = std::exchange(m_batch, AutoSyncBatch{});
        lock.unlock();
        m_upload(batch);
        lock.lock();
    }
}

} // namespace quvix::services::cloud_sync
