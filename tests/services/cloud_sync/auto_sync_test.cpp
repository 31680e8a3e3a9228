// The pacing of automatic uploads: a batch closes 1 s after its last notice or 10 s after
// its first. The rule is played on a simulated timeline (no clock, no threads), and the
// worker thread is checked to upload once per batch and nothing for a batch still open
// when it stops.

#include "services/cloud_sync/auto_sync.h"

#include <gtest/gtest.h>

#include <vector>

namespace quvix::services::cloud_sync {
namespace {

using namespace std::chrono_literals;

// The upload times a stream of notices gives, in milliseconds from the first notice.
std::vector<long> uploads_for(const std::vector<long>& notice_ms) {
    const auto t0 = AutoSyncClock::time_point{};
    std::vector<long> fired;
    AutoSyncBatch batch;
    auto fire_due = [&](AutoSyncClock::time_point now) {
        if (auto closes = batch.closes_at(); closes && *closes <= now) {
            fired.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*closes - t0).count());
            batch = AutoSyncBatch{};
        }
    };
    for (long ms : notice_ms) {
        const auto now = t0 + std::chrono::milliseconds(ms);
        fire_due(now);
        batch.add("providers", now);
    }
    fire_due(AutoSyncClock::time_point::max());
    return fired;
}

TEST(AutoSyncPacing, OneChangeIsUploadedASecondLaterAndASteadyStreamEveryTenSeconds) {
    EXPECT_EQ(uploads_for({0}), (std::vector<long>{1000}));
    // Changes 0.8 s apart keep one batch open up to its 10 s limit.
    EXPECT_EQ(uploads_for({0, 800, 1600}), (std::vector<long>{2600}));
    std::vector<long> every_half_second;
    for (long ms = 0; ms <= 25'000; ms += 500) every_half_second.push_back(ms);
    EXPECT_EQ(uploads_for(every_half_second), (std::vector<long>{10'000, 20'000, 26'000}));
    // A pause longer than the quiet second splits the changes into two uploads.
    EXPECT_EQ(uploads_for({0, 3000}), (std::vector<long>{1000, 4000}));
}

TEST(AutoSyncWorker_, UploadsOncePerBatchAndNothingForABatchOpenAtStop) {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::uint64_t> counts;
    AutoSyncClock::time_point noticed;
    AutoSyncClock::time_point uploaded;
    {
        AutoSyncWorker worker([&](const AutoSyncBatch& batch) {
            std::lock_guard lock(m);
            uploaded = AutoSyncClock::now();
            counts.push_back(batch.count);
            cv.notify_all();
        });
        noticed = AutoSyncClock::now();
        worker.notice("providers");
        worker.notice("settings");
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return !counts.empty(); }));
        EXPECT_EQ(counts, (std::vector<std::uint64_t>{2}));
        EXPECT_GE(uploaded - noticed, kAutoSyncQuiet);
        lock.unlock();
        worker.notice("providers"); // still open when the worker goes
    }
    EXPECT_EQ(counts.size(), 1u);
}

} // namespace
} // namespace quvix::services::cloud_sync
