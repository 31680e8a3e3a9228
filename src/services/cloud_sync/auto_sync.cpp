#include "services/cloud_sync/auto_sync.h"

#include <algorithm>

namespace quvix::services::cloud_sync {

void AutoSyncBatch::add(std::string_view table, AutoSyncClock::time_point now) {
    if (!first) {
        first = now;
        first_table = std::string(table);
    }
    last = now;
    ++count;
}

std::optional<AutoSyncClock::time_point> AutoSyncBatch::closes_at() const {
    if (!first) return std::nullopt;
    return std::min(last + kAutoSyncQuiet, *first + kAutoSyncMaxDelay);
}

AutoSyncWorker::AutoSyncWorker(Upload upload) : m_upload(std::move(upload)), m_thread([this] { run(); }) {}

AutoSyncWorker::~AutoSyncWorker() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void AutoSyncWorker::notice(std::string_view table) {
    {
        std::lock_guard lock(m_mutex);
        m_batch.add(table, AutoSyncClock::now());
    }
    m_wake.notify_one();
}

void AutoSyncWorker::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        auto closes = m_batch.closes_at();
        if (!closes) {
            m_wake.wait(lock);
            continue;
        }
        if (AutoSyncClock::now() < *closes) {
            m_wake.wait_until(lock, *closes);
            continue;
        }
        AutoSyncBatch batch = std::exchange(m_batch, AutoSyncBatch{});
        lock.unlock();
        m_upload(batch);
        lock.lock();
    }
}

} // namespace quvix::services::cloud_sync
