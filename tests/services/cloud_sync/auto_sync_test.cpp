// The pacing of automatic uploads: a batch leaves once ten seconds passed without a notice,
// looked at at least once a second, and a minute after its first notice however busy the
// stream. The rule is played on a simulated timeline (no clock, no threads), and the worker
// thread is checked to upload once per batch and nothing for a batch still open when it stops.

#include "services/cloud_sync/auto_sync.h"

#include <gtest/gtest.h>

#include <vector>

namespace quvix::services::cloud_sync {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

TEST(AutoSyncPacing, TheWaitStepIsTheRestOfTheQuietPeriodAtMostASecond) {
    const auto last = AutoSyncClock::time_point{} + 1h;
    struct Case {
        AutoSyncClock::duration since_last;
        std::optional<AutoSyncClock::duration> step;
    };
    for (const Case& c : {Case{0s, 1s}, Case{3s, 1s}, Case{8500ms, 1s}, Case{9500ms, 500ms}, Case{9999ms, 1ms},
                          Case{10s, std::nullopt}, Case{25s, std::nullopt},
                          // A current instant before the last notice counts as none elapsed.
                          Case{-5s, 1s}})
        EXPECT_EQ(auto_sync_wait_step(last, last + c.since_last), c.step)
            << std::chrono::duration_cast<Ms>(c.since_last).count() << " ms";
}

// Plays the worker on a simulated clock: it looks at the batch, waits the step it is given
// (notices in that time only move the batch's last instant) and uploads once no step comes.
// Answers the upload times and the longest wait, in milliseconds from the start.
struct PlayedPacing {
    std::vector<long> uploads;
    long longest_wait = 0;
};
PlayedPacing play(const std::vector<long>& notice_ms) {
    const auto t0 = AutoSyncClock::time_point{} + 1h;
    auto ms = [&](AutoSyncClock::time_point t) { return std::chrono::duration_cast<Ms>(t - t0).count(); };
    PlayedPacing out;
    AutoSyncBatch batch;
    std::size_t next = 0;
    AutoSyncClock::time_point now = t0;
    while (next < notice_ms.size() || batch.first) {
        if (!batch.first) { // idle until a notice opens a batch
            now = t0 + Ms(notice_ms[next]);
            batch.add("providers", now);
            ++next;
            continue;
        }
        auto step = batch.wait_step(now);
        if (!step) {
            out.uploads.push_back(ms(now));
            batch = AutoSyncBatch{};
            continue;
        }
        out.longest_wait = std::max<long>(out.longest_wait, std::chrono::duration_cast<Ms>(*step).count());
        const auto wake = now + *step;
        while (next < notice_ms.size() && t0 + Ms(notice_ms[next]) <= wake) {
            batch.add("providers", t0 + Ms(notice_ms[next]));
            ++next;
        }
        now = wake;
    }
    return out;
}

TEST(AutoSyncPacing, ABatchLeavesTenQuietSecondsAfterItsLastNoticeOrAMinuteAfterItsFirst) {
    std::vector<long> every_half_second;
    for (long ms = 0; ms <= 100'000; ms += 500) every_half_second.push_back(ms);
    struct Case {
        const char* what;
        std::vector<long> notices;
        std::vector<long> uploads;
    };
    for (const Case& c : {
             Case{"one change", {0}, {10'000}},
             Case{"a later change moves the quiet period", {0, 3000, 9500}, {19'500}},
             Case{"a pause of ten seconds splits the changes", {0, 10'100, 10'500}, {10'000, 20'500}},
             // Never ten quiet seconds: the batch leaves at its minute, the rest after the stream ends.
             Case{"a steady stream", every_half_second, {60'000, 110'000}},
         }) {
        const auto played = play(c.notices);
        EXPECT_EQ(played.uploads, c.uploads) << c.what;
        EXPECT_LE(played.longest_wait, 1000) << c.what;
    }
}

TEST(AutoSyncWorker_, UploadsOncePerBatchAndNothingForABatchOpenAtStop) {
    // A shorter period than the program's, so that the thread's own waits are checked quickly.
    const AutoSyncPacing pacing{200ms, 50ms, 5s};
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::uint64_t> counts;
    AutoSyncClock::time_point noticed;
    AutoSyncClock::time_point uploaded;
    {
        AutoSyncWorker worker(
            [&](const AutoSyncBatch& batch) {
                std::lock_guard lock(m);
                uploaded = AutoSyncClock::now();
                counts.push_back(batch.count);
                cv.notify_all();
            },
            pacing);
        worker.notice("providers");
        noticed = AutoSyncClock::now();
        worker.notice("settings");
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return !counts.empty(); }));
        EXPECT_EQ(counts, (std::vector<std::uint64_t>{2}));
        EXPECT_GE(uploaded - noticed, pacing.quiet);
        lock.unlock();
        worker.notice("providers"); // still open when the worker goes
    }
    EXPECT_EQ(counts.size(), 1u);
}

} // namespace
} // namespace quvix::services::cloud_sync
