#include "clients/kimi/config_document_testing.h"
#include "clients/kimi/kimi_lock.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quvix::clients::kimi {
namespace {

TEST(KimiConfigLock, RewritesNeverOverlapAndAFailedHolderPoisonsTheLock) {
    reset_kimi_config_lock_for_tests();
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                ASSERT_TRUE(with_kimi_config_lock([&]() -> Result<void> {
                    if (inside.fetch_add(1) != 0) ++overlaps;
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                    return {};
                }));
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(overlaps.load(), 0);

    app::AppState state;
    auto failed = with_kimi_config_lock([]() -> Result<void> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), AppError::message("boom"));
    bool ran = false;
    auto refused = with_kimi_config_lock([&]() -> Result<void> {
        ran = true;
        return {};
    });
    ASSERT_FALSE(refused);
    EXPECT_FALSE(ran);
    EXPECT_EQ(refused.error().display(), "poisoned lock: another task failed inside");
    EXPECT_EQ(switch_kimi_provider_locked("k", Json::object(), Provider{}, state).error().display(),
              "poisoned lock: another task failed inside");
    reset_kimi_config_lock_for_tests();
}

} // namespace
} // namespace quvix::clients::kimi
