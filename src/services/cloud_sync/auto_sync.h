#pragma once
// The pacing of the automatic uploads: change notices are merged into one batch, which is
// uploaded once no notice came for a quiet period of ten seconds. The worker looks at least
// once a second whether a newer notice moved the batch's last instant, so a notice costs
// the writer no more than noting that instant. A stream of changes that never pauses for ten
// seconds would postpone the upload for ever: such a batch still leaves a minute after its
// first notice.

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

struct AutoSyncPacing {
    AutoSyncClock::duration quiet = std::chrono::seconds(10);
    AutoSyncClock::duration longest_wait = std::chrono::seconds(1);
    AutoSyncClock::duration max_delay = std::chrono::seconds(60);
};

// None once the quiet period since the last notice is over (the worker may upload); else
// how long to wait before looking again: the rest of the period, at most `longest_wait`. A
// current instant before the last notice counts as no time passed.
std::optional<AutoSyncClock::duration> auto_sync_wait_step(AutoSyncClock::time_point last_notice,
                                                           AutoSyncClock::time_point now,
                                                           const AutoSyncPacing& pacing = {});

// One batch of notices; pure, so the rule is checked without threads or clocks.
struct AutoSyncBatch {
    std::optional<AutoSyncClock::time_point> first;
    AutoSyncClock::time_point last{};
    std::string first_table;
    std::uint64_t count = 0;

    void add(std::string_view table, AutoSyncClock::time_point now);
    // How long to wait before looking again; none when the batch is due (quiet, or as old
    // as `max_delay`). An empty batch is never due.
    std::optional<AutoSyncClock::duration> wait_step(AutoSyncClock::time_point now,
                                                     const AutoSyncPacing& pacing = {}) const;
};

// A thread that runs `upload` once per batch that came due. Notices arriving while an upload
// runs form the next batch; memory does not grow with their number.
class AutoSyncWorker {
  public:
    using Upload = std::function<void(const AutoSyncBatch& batch)>;
    explicit AutoSyncWorker(Upload upload, AutoSyncPacing pacing = {});
    ~AutoSyncWorker(); // stops and joins; a batch still open uploads nothing
    AutoSyncWorker(const AutoSyncWorker&) = delete;
    AutoSyncWorker& operator=(const AutoSyncWorker&) = delete;

    // Never waits for an upload: called from the database's change hook.
    void notice(std::string_view table);

  private:
    void run();
    Upload m_upload;
    AutoSyncPacing m_pacing;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    AutoSyncBatch m_batch;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace quvix::services::cloud_sync
