#pragma once
// Work over many session files spread across a few threads: each index is handled exactly
// once, results go into slots by index, so what the caller assembles afterwards keeps the
// order of a plain loop.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/current_process.h"

namespace quvix::clients::shared {

// Runs `work(i)` for every i below `count`, on up to `max_threads` threads (the calling one
// among them); small counts stay on the calling thread. A throw from `work` ends only that
// index: every other index still runs, and the fault of the lowest index that threw is
// returned once all threads are done (none when nothing threw), the same one a plain loop
// that caught and rethrew at its end would give. A fault never leaves a helper thread.
inline std::exception_ptr for_each_index_parallel_caught(std::size_t count,
                                                         const std::function<void(std::size_t)>& work,
                                                         std::size_t max_threads = 8,
                                                         std::size_t per_thread_minimum = 32) {
    std::mutex fault_mutex;
    std::size_t fault_index = count;
    std::exception_ptr fault;
    const auto guarded = [&](std::size_t i) {
        try {
            work(i);
        } catch (...) {
            std::lock_guard lock(fault_mutex);
            if (i < fault_index) {
                fault_index = i;
                fault = std::current_exception();
            }
        }
    };
    const std::size_t hardware = platform::usable_cpu_count();
    const std::size_t threads = std::min(
        {max_threads, hardware, std::max<std::size_t>(1, count / std::max<std::size_t>(1, per_thread_minimum))});
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) guarded(i);
        return fault;
    }
    std::atomic<std::size_t> next{0};
    const auto run = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) guarded(i);
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(threads - 1);
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
        run();
    }
    return fault;
}

// The same, rethrowing that fault to the caller.
inline void for_each_index_parallel(std::size_t count, const std::function<void(std::size_t)>& work,
                                    std::size_t max_threads = 8, std::size_t per_thread_minimum = 32) {
    if (auto fault = for_each_index_parallel_caught(count, work, max_threads, per_thread_minimum))
        std::rethrow_exception(fault);
}

} // namespace quvix::clients::shared
