// Download tickets: one use each, lapsing after their lifetime, a bounded number waiting; and
// the pipe between a producer and the connection, which holds no more than its capacity.

#include "app/downloads.h"

#include <gtest/gtest.h>

#include <thread>

namespace quvix::app {
namespace {

// Its run succeeds at once without writing anything, because the ticket tests look only at the
// file name.
PreparedDownload named_download(std::string name) {
    PreparedDownload d;
    d.file_name = std::move(name);
    d.run = [](DownloadSink&) { return Result<void>(); };
    return d;
}

TEST(DownloadTickets, OneUseWithinTheLifetimeAndABoundedNumberWaiting) {
    // The tickets read this variable as their clock, so the test moves time without sleeping. It
    // is declared before them because the lambda refers to it.
    auto now = DownloadTickets::Clock::time_point{};
    DownloadTickets tickets([&] { return now; });

    const auto first = *tickets.issue("main", named_download("a.zip"));
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    const auto second = *tickets.issue("main", named_download("b.zip"));
    EXPECT_NE(first, second);

    // A ticket one character short or long finds nothing, and the failed tries do not use up the
    // real one, which is taken next.
    EXPECT_FALSE(tickets.take(first.substr(0, 31)));
    EXPECT_FALSE(tickets.take(first + "0"));
    auto taken = tickets.take(first);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->file_name, "a.zip");
    EXPECT_FALSE(tickets.take(first)) << "a ticket serves once";

    // Exactly one lifetime after issue already counts as lapsed.
    now += kDownloadTicketLifetime;
    EXPECT_FALSE(tickets.take(second)) << "a ticket lapses";
    EXPECT_EQ(tickets.open_count(), 0u);

    std::vector<std::string> issued;
    // Issuing two more than the limit still succeeds each time; the oldest waiting tickets make
    // room.
    for (std::size_t i = 0; i < kMaxOpenDownloadTickets + 2; ++i)
        issued.push_back(*tickets.issue("main", named_download(std::to_string(i))));
    EXPECT_EQ(tickets.open_count(), kMaxOpenDownloadTickets);
    EXPECT_FALSE(tickets.take(issued[0])) << "the oldest goes first";
    EXPECT_TRUE(tickets.take(issued.back()));
}

TEST(DownloadPipe, HoldsAtMostItsCapacityAndReleasesAProducerWhenAbandoned) {
    constexpr std::size_t capacity = 64;
    DownloadPipe pipe([] {}, capacity);
    std::atomic<bool> stopped{false};
    std::atomic<std::size_t> written{0};
    std::thread producer([&] {
        ASSERT_TRUE(pipe.begin());
        const std::string chunk(16, 'x');
        while (pipe.write(chunk)) written += chunk.size();
        stopped = true;
    });
    std::size_t received = 0;
    while (received < 4096) {
        auto batch = pipe.drain();
        // A write waits while the capacity is reached, so one chunk at most goes beyond it.
        EXPECT_LE(batch.bytes.size(), capacity + 16);
        received += batch.bytes.size();
        if (batch.bytes.empty()) std::this_thread::yield();
    }
    // This must come before join(): the producer's loop ends only when write() returns false, and
    // it may be waiting on a full pipe.
    pipe.abandon();
    producer.join();
    EXPECT_TRUE(stopped);
    // Compared after the join, because a chunk can be received before the producer has added it to
    // its count.
    EXPECT_GE(written.load(), received);
    EXPECT_FALSE(pipe.write("late")) << "nothing is taken once the receiver has gone";
}

TEST(DownloadDisposition, NamesTheFileInAsciiAndInUtf8) {
    EXPECT_EQ(attachment_disposition("foxes.zip"), "attachment; filename=\"foxes.zip\"; filename*=UTF-8''foxes.zip");
    // The plain name gets one underscore for each UTF-8 byte, not for each character: 狐 is E7 8B
    // 90, hence three.
    EXPECT_EQ(attachment_disposition("狐.zip"), "attachment; filename=\"___.zip\"; filename*=UTF-8''%E7%8B%90.zip");
    // A quote would end the quoted name and CR or LF the header line, so the plain name replaces
    // them and the UTF-8 form percent-encodes them.
    EXPECT_EQ(attachment_disposition("a\"b\r\n.zip"),
              "attachment; filename=\"a_b__.zip\"; filename*=UTF-8''a%22b%0D%0A.zip");
}

} // namespace
} // namespace quvix::app
