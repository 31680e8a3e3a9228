#pragma once
// The one lock a group sync, a group switch and an endpoint change of the maker's service hold
// for their whole run, so none of them overlaps another, and the clock they are timed by.

#include <chrono>
#include <functional>
#include <mutex>

namespace quvix::services::quvix_groups {

std::mutex& quvix_group_operation_lock();

// What the group operations take from their surroundings; tests replace them.
struct QuvixGroupHooks {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::steady_clock::duration)> sleep;
};
QuvixGroupHooks quvix_group_hooks();

namespace detail {
// The hooks in force, under their mutex; operation_lock_testing.h puts a test's in place.
std::mutex& group_hooks_mutex();
QuvixGroupHooks& group_hooks_slot();
} // namespace detail

} // namespace quvix::services::quvix_groups
