#pragma once
// The pacing of the automatic uploads: change notices are merged into one batch, which
// closes 1 s after its last notice or 10 s after its first, whichever comes first, so a
// single change is uploaded about a second later and a steady stream of changes every ten
// seconds (a rule of "10 s after the last notice" would postpone it for ever).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quvix::services::cloud_sync {

using AutoSyncClock = std::chrono::steady_clock;
inline constexpr auto kAutoSyncQuiet = std::chrono::seconds(1);
inline constexpr auto kAutoSyncMaxDelay = std::chrono::seconds(10);

// One batch of notices; pure, so the rule is checked without threads or clocks.
struct AutoSyncBatch {
    std::optional<AutoSyncClock::time_point> first;
    AutoSyncClock::time_point last{};
    std::string first_table;
    std::uint64_t count = 0;

    void add(std::string_view table, AutoSyncClock::time_point now);
    // None while empty.
    std::optional<AutoSyncClock::time_point> closes_at() const;
};

// A thread that runs `upload` once per closed batch. Notices arriving while an upload runs
// form the next batch; memory does not grow with their number.
class AutoSyncWorker {
  public:
    using Upload = std::function<void(const AutoSyncBatch& batch)>;
    explicit AutoSyncWorker(Upload upload);
    ~AutoSyncWorker(); // stops and joins; a batch still open uploads nothing
    AutoSyncWorker(const AutoSyncWorker&) = delete;
    AutoSyncWorker& operator=(const AutoSyncWorker&) = delete;

    // Never waits for an upload: called from the database's change hook.
    void notice(std::string_view table);

  private:
    void run();
    Upload m_upload;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    AutoSyncBatch m_batch;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace quvix::services::cloud_sync
