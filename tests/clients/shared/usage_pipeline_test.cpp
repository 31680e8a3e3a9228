#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "clients/shared/usage_pipeline.h"
#include "platform/work_pool.h"

namespace quvix::clients::shared {
namespace {

// Every read runs once, whichever thread takes it; the writer gets them in list order, and a
// read that throws leaves only its own slot empty.
TEST(UsageReadList, EveryReadRunsOnceAndTheWriterTakesThemInListOrder) {
    constexpr std::size_t kReads = 300;
    std::vector<std::uint64_t> weights(kReads);
    for (std::size_t i = 0; i < kReads; ++i) weights[i] = (i * 7919) % 101; // sizes out of list order
    std::vector<std::atomic<int>> runs(kReads);
    std::vector<std::optional<std::size_t>> slots(kReads);
    UsageReadList list(weights, [&](std::size_t i) {
        ++runs[i];
        if (i == 3) throw std::runtime_error("unreadable");
        slots[i] = i;
    });
    for (std::size_t i = 0; i < kReads; ++i) {
        list.wait(i);
        if (i == 3) {
            EXPECT_FALSE(slots[i]);
        } else {
            ASSERT_TRUE(slots[i]) << i;
            EXPECT_EQ(*slots[i], i);
        }
        list.release(i);
    }
    EXPECT_EQ(list.started(), kReads);
    for (std::size_t i = 0; i < kReads; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
}

// What is read ahead of the writer stays within the list's files and bytes, beside the one
// the writer waits for.
TEST(UsageReadList, ReadsAheadStayWithinTheWindowOfFilesAndBytes) {
    struct Case {
        const char* name;
        std::size_t ahead_files;
        std::uint64_t ahead_bytes;
        std::size_t most_held; // reads started and not released, at most
    };
    const Case cases[] = {
        {"files", 4, std::numeric_limits<std::uint64_t>::max(), 4 + 1},
        {"bytes", 1000, 10, 3 + 1}, // weight 3: three fit in ten bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::size_t kReads = 200;
        std::atomic<std::size_t> released{0}, most{0};
        std::atomic<std::size_t> furthest_ahead{0};
        UsageReadLimits limits;
        limits.ahead_files = c.ahead_files;
        limits.ahead_bytes = c.ahead_bytes;
        std::atomic<std::size_t> begun{0};
        UsageReadList list(
            std::vector<std::uint64_t>(kReads, 3),
            [&](std::size_t i) {
                const std::size_t held = ++begun - released.load();
                for (std::size_t seen = most.load(); held > seen && !most.compare_exchange_weak(seen, held);) {
                }
                const std::size_t ahead = i - std::min(i, released.load());
                for (std::size_t seen = furthest_ahead.load();
                     ahead > seen && !furthest_ahead.compare_exchange_weak(seen, ahead);) {
                }
            },
            limits);
        for (std::size_t i = 0; i < kReads; ++i) {
            list.wait(i);
            list.release(i);
            ++released;
        }
        EXPECT_EQ(begun.load(), kReads);
        // One more than the bound: the count of released reads trails the list's own by one.
        EXPECT_LE(most.load(), c.most_held + 1);
        EXPECT_LE(furthest_ahead.load(), c.ahead_files + 1);
    }
}

// The reads the writer comes to next go before larger ones further ahead; a list read in
// list order (read ahead of a writer that takes it in that order) starts its reads in that
// order whatever they weigh, the largest waiting behind a smaller one.
TEST(UsageReadList, TheReadsTheWriterNeedsNextGoFirstThenTheLargestOrTheListsOrder) {
    struct Case {
        const char* name;
        bool in_list_order;
        std::vector<std::size_t> order;
    };
    const Case cases[] = {
        {"largest", false, {2, 1, 0, 9, 8, 7, 6, 5, 4, 3}},
        {"list order", true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::vector<std::size_t> order;
        std::latch all_read(10);
        UsageReadLimits limits;
        limits.readers = 1;
        limits.need = 3;
        limits.in_list_order = c.in_list_order;
        std::vector<std::uint64_t> weights(10);
        for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = i;
        {
            UsageReadList list(
                weights,
                [&](std::size_t i) {
                    {
                        const std::lock_guard lock(mutex);
                        order.push_back(i);
                    }
                    all_read.count_down();
                },
                limits);
            all_read.wait();
        }
        EXPECT_EQ(order, c.order);
    }
}

// A writer that needs a whole range runs every read no reader has started itself, the largest
// first, instead of waiting for the first of them in list order: here the only reader is held
// in its read until all the others have run, which waiting in list order never lets happen.
TEST(UsageReadList, AWriterNeedingARangeRunsWhatNoReaderTookAndWaitsForTheRest) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> on_writer;
    std::size_t others_done = 0;
    bool reader_began = false, reader_saw_all = false;
    const std::thread::id writer = std::this_thread::get_id();
    UsageReadLimits limits;
    limits.readers = 1;
    UsageReadList list(
        {1, 2, 100, 4, 5, 6}, // the reader takes the largest, read 2, first
        [&](std::size_t i) {
            std::unique_lock lock(mutex);
            if (i == 2) {
                reader_began = true;
                changed.notify_all();
                reader_saw_all = changed.wait_for(lock, std::chrono::seconds(20), [&] { return others_done == 5; });
                return;
            }
            if (std::this_thread::get_id() == writer) on_writer.push_back(i);
            ++others_done;
            changed.notify_all();
        },
        limits);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return reader_began; });
    }
    list.wait_all(0, 6);
    const std::lock_guard lock(mutex);
    EXPECT_TRUE(reader_saw_all);
    EXPECT_EQ(others_done, 5u);
    EXPECT_EQ(on_writer, (std::vector<std::size_t>{5, 4, 3, 1, 0}));
    EXPECT_EQ(list.started(), 6u);
}

// A list stopped (a run cut short) starts no further read; its destructor returns only once
// the read in hand has ended.
TEST(UsageReadList, AStoppedListStartsNoFurtherReadAndIsDroppedAfterTheReadInHand) {
    std::promise<void> entered, gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<int> started{0}, finished{0};
    UsageReadLimits limits;
    limits.readers = 1;
    std::vector<std::uint64_t> weights(20, 1);
    weights[0] = 100; // the one reader takes it first
    std::optional<UsageReadList> list;
    list.emplace(
        weights,
        [&](std::size_t i) {
            ++started;
            if (i == 0) {
                entered.set_value();
                opened.wait();
            }
            ++finished;
        },
        limits);
    entered.get_future().wait();
    list->stop();
    gate.set_value();
    list.reset();
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(finished.load(), 1);
}

// Work handed to the readers (a chunk its writer is done with, to be freed) runs between two
// reads: it does not wait until the reading tasks find nothing left to read, which on a list
// that always has more is the end of the whole import.
TEST(UsageReadList, WorkHandedToTheReadersRunsBetweenTwoReads) {
    constexpr std::size_t kReads = 64;
    const std::size_t threads = std::min(platform::reading_pool().threads(), kReads);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t in_read = 0, done = 0;
    bool ran = false;
    std::optional<std::size_t> done_when_run;
    UsageReadLimits limits;
    limits.ahead_files = kReads;
    limits.need = 1;
    limits.in_list_order = true;
    {
        UsageReadList list(
            std::vector<std::uint64_t>(kReads, 1),
            [&](std::size_t i) {
                std::unique_lock lock(mutex);
                ++in_read;
                changed.notify_all();
                if (i == 0) {
                    // Every reading thread is in a read of its own when the work is handed over.
                    changed.wait_until(lock, deadline, [&] { return in_read >= threads; });
                    run_on_reader([&] {
                        const std::lock_guard inner(mutex);
                        done_when_run = done;
                        ran = true;
                        changed.notify_all();
                    });
                } else {
                    changed.wait_until(lock, deadline, [&] { return ran; });
                }
                ++done;
            },
            limits);
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ran; });
    }
    ASSERT_TRUE(done_when_run);
    EXPECT_EQ(*done_when_run, 1u); // only the read that handed it over
}

} // namespace
} // namespace quvix::clients::shared
