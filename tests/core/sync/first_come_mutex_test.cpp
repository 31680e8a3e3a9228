// The first-come shared mutex: requests are served in the order they arrive, so a writer
// that waits is not overtaken by readers that come after it. Threads are put in line by
// watching the queue, never by waiting a while.

#include "core/sync/first_come_mutex.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/bounded_run.h"

namespace quvix::core::sync {
namespace {

void until_waiting(const FirstComeMutex& m, std::size_t n) {
    while (m.waiting() != n) std::this_thread::yield();
}

class Order {
  public:
    void note(const std::string& who) {
        std::lock_guard lock(m_mutex);
        m_seen.push_back(who);
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_seen;
};

TEST(FirstComeMutex, AWaitingWriterHoldsBackReadersThatComeAfterIt) {
    test::finishes_within(std::chrono::seconds(60), "the readers and the writer", [] {
        FirstComeMutex m;
        Order order;
        m.lock_shared();
        // Readers share while nobody waits.
        ASSERT_TRUE(m.try_lock_shared());
        m.unlock_shared();

        std::thread writer([&] {
            m.lock();
            order.note("writer");
            m.unlock();
        });
        until_waiting(m, 1);
        EXPECT_FALSE(m.try_lock_shared()); // a later reader does not pass the waiting writer
        EXPECT_FALSE(m.try_lock());
        std::thread reader([&] {
            m.lock_shared();
            order.note("reader");
            m.unlock_shared();
        });
        until_waiting(m, 2);
        m.unlock_shared();
        writer.join();
        reader.join();
        EXPECT_EQ(order.seen(), (std::vector<std::string>{"writer", "reader"}));
        EXPECT_EQ(m.waiting(), 0u);
    });
}

TEST(FirstComeMutex, WritersAndReadersAreServedInTheOrderTheyArrived) {
    test::finishes_within(std::chrono::seconds(60), "the queue", [] {
        FirstComeMutex m;
        Order order;
        m.lock();
        std::vector<std::thread> line;
        // w1, then two readers together, then w2.
        const std::vector<std::pair<std::string, bool>> arrivals = {
            {"w1", true}, {"r1", false}, {"r2", false}, {"w2", true}};
        for (std::size_t i = 0; i < arrivals.size(); ++i) {
            const auto [name, exclusive] = arrivals[i];
            line.emplace_back([&m, &order, name, exclusive] {
                if (exclusive) {
                    m.lock();
                    order.note(name);
                    m.unlock();
                } else {
                    m.lock_shared();
                    order.note(name);
                    m.unlock_shared();
                }
            });
            until_waiting(m, i + 1);
        }
        m.unlock();
        for (auto& t : line) t.join();
        const auto seen = order.seen();
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_EQ(seen.front(), "w1");
        EXPECT_EQ(seen.back(), "w2");
        // The two readers, in either order, between them.
        EXPECT_TRUE((seen[1] == "r1" && seen[2] == "r2") || (seen[1] == "r2" && seen[2] == "r1"));
    });
}

} // namespace
} // namespace quvix::core::sync
