#pragma once
// Two jobs that answer one call together: both run at once on a pool, and the call has its
// answer when both have succeeded or as soon as one of them fails. A job still running then
// finishes on its own and its result is dropped, so a slow probe never holds back a failure
// the other one already gave.

#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/task_pool.h"

namespace quvix::app {

// `first` and `second` answer their value or a failure text; a job that throws fails with
// `on_throw(what it said)`.
template <class A, class B, class FA, class FB, class OnThrow>
std::expected<std::pair<A, B>, std::string> both_or_first_failure(TaskPool& pool, FA first, FB second,
                                                                  OnThrow on_throw) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable settled;
        std::optional<A> a;
        std::optional<B> b;
        std::optional<std::string> failure; // the first one given
    };
    auto shared = std::make_shared<Shared>();
    const auto run = [shared, on_throw](auto job, auto slot) {
        return [shared, on_throw, job = std::move(job), slot]() mutable {
            std::optional<std::string> failed;
            std::optional<decltype(job())> value;
            try {
                value.emplace(job());
                if (!*value) failed = std::move(value->error());
            } catch (const std::exception& e) {
                failed = on_throw(std::string(e.what()));
            }
            // Notified under the lock: the waiter may return, and drop its view, the moment
            // it sees the answer.
            std::lock_guard lock(shared->mutex);
            if (failed) {
                if (!shared->failure) shared->failure = std::move(*failed);
            } else {
                (*shared).*slot = std::move(**value);
            }
            shared->settled.notify_all();
        };
    };
    pool.post(run(std::move(first), &Shared::a));
    pool.post(run(std::move(second), &Shared::b));
    std::unique_lock lock(shared->mutex);
    shared->settled.wait(lock, [&] { return shared->failure || (shared->a && shared->b); });
    if (shared->failure) return std::unexpected(*shared->failure);
    return std::pair<A, B>(std::move(*shared->a), std::move(*shared->b));
}

} // namespace quvix::app
