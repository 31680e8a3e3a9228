#include "clients/shared/session_parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quvix::clients::shared {
namespace {

// On one thread and on several: every index runs once even when some throw, and the fault
// that reaches the caller is the lowest throwing index's, whichever thread hit it first.
TEST(ParallelIndexWork, EveryIndexRunsAndTheLowestFaultReachesTheCaller) {
    struct Case {
        std::size_t count;
        std::size_t per_thread_minimum;
        std::vector<std::size_t> throwing;
        std::optional<std::size_t> surfaced;
    };
    const Case cases[] = {
        {0, 32, {}, std::nullopt},   {5, 32, {}, std::nullopt},           {5, 32, {4, 1}, 1},
        {4000, 1, {}, std::nullopt}, {4000, 1, {3999, 2500, 17, 18}, 17},
    };
    for (const auto& c : cases) {
        auto runs = std::make_unique<std::atomic<int>[]>(c.count);
        auto work = [&](std::size_t i) {
            runs[i].fetch_add(1);
            if (std::find(c.throwing.begin(), c.throwing.end(), i) != c.throwing.end())
                throw std::runtime_error(std::to_string(i));
        };
        std::optional<std::size_t> surfaced;
        try {
            for_each_index_parallel(c.count, work, 8, c.per_thread_minimum);
        } catch (const std::runtime_error& e) {
            surfaced = std::stoul(e.what());
        }
        EXPECT_EQ(surfaced, c.surfaced) << c.count;
        for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(runs[i].load(), 1) << c.count << " index " << i;

        // The caught form hands the same fault back instead of throwing it.
        for (std::size_t i = 0; i < c.count; ++i) runs[i] = 0;
        std::exception_ptr fault = for_each_index_parallel_caught(c.count, work, 8, c.per_thread_minimum);
        EXPECT_EQ(fault != nullptr, c.surfaced.has_value()) << c.count;
        if (fault) {
            try {
                std::rethrow_exception(fault);
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::stoul(e.what()), *c.surfaced);
            }
        }
    }
}

} // namespace
} // namespace quvix::clients::shared
