#include "live/mode/client_config_lock.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "core/result.h"
#include "live/mode/mode_controller.h"

namespace quvix {
namespace {

using namespace std::chrono_literals;

// Many first callers of a new key at once end up with one lock; a waiter gets it as soon as
// the holder lets go (also a holder that fails), and the key keeps mapping to the same lock.
TEST(ClientConfigLocks, OneLockPerKeyAndWaitersTakeItInTurn) {
    live::mode::ClientConfigLocks locks;
    std::vector<std::thread> threads;
    std::vector<const live::mode::ClientConfigLock*> seen(8);
    std::atomic<bool> go{false};
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = locks.lock_for("fresh").get();
        });
    go = true;
    for (auto& t : threads) t.join();
    for (const auto* lock : seen) EXPECT_EQ(lock, seen.front());

    auto failing_holder = [&]() -> Result<void> {
        auto guard = live::mode::lock_client_config_blocking(locks, "fresh");
        EXPECT_EQ(guard.lock(), seen.front());
        return AppError::message("the write failed");
    };
    EXPECT_FALSE(failing_holder());

    auto first = std::make_optional(live::mode::lock_client_config_blocking(locks, "fresh"));
    auto waiter =
        std::async(std::launch::async, [&] { return live::mode::lock_client_config_blocking(locks, "fresh").lock(); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout) << "the second caller waits for the first";
    first.reset();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), seen.front());
    EXPECT_EQ(locks.lock_for("fresh").get(), seen.front());
}

TEST(ClientConfigLocks, ClientsAndStatesAreIndependent) {
    app::AppState managed;
    auto codex = app::lock_client_config(managed, "codex");
    // Another client's lock is not delayed by the codex holder (same thread: it would hang).
    EXPECT_TRUE(app::lock_client_config(managed, "kimi").owns_lock());

    // A copy of the state shares its locks; a state of its own does not.
    app::AppState copy = managed;
    auto waiter = std::async(std::launch::async, [&] { return app::lock_client_config(copy, "codex").owns_lock(); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    app::AppState temporary = app::AppState::create(managed.db);
    EXPECT_TRUE(app::lock_client_config(temporary, "codex").owns_lock());
    EXPECT_NE(temporary.usage_cache, managed.usage_cache);
    codex = {};
    EXPECT_TRUE(waiter.get());
}

// A blocking writer and a state's writer of one client exclude each other and are served in the
// order they asked: a holder that lets go and asks again at once queues behind the waiter.
TEST(ClientConfigLocks, BlockingAndStateCallersTakeTurnsInArrivalOrder) {
    app::AppState managed; // the registry the blocking form uses
    std::vector<std::string> order;
    std::mutex order_mutex;
    auto note = [&](std::string who) {
        std::lock_guard lock(order_mutex);
        order.push_back(std::move(who));
    };

    auto holder = std::make_optional(app::lock_client_config(managed, "pi"));
    const auto* lock = holder->lock();
    auto blocking = std::async(std::launch::async, [&] {
        auto guard = live::mode::lock_client_config_blocking(AppType::Pi);
        note("blocking");
        return guard.lock();
    });
    while (lock->mutex.waiting() < 1) std::this_thread::yield();
    holder.reset();
    {
        auto again = app::lock_client_config(managed, "pi");
        note("state");
    }
    ASSERT_EQ(blocking.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(blocking.get(), lock);
    EXPECT_EQ(order, (std::vector<std::string>{"blocking", "state"}));
}

} // namespace
} // namespace quvix
