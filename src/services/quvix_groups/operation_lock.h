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

} // namespace quvix::services::quvix_groups

namespace quvix::services::quvix_groups::testing {

// Puts hooks in place until the guard ends; also forgets the sync results and the time of the
// last switch at both ends.
class ScopedQuvixGroupHooks {
  public:
    explicit ScopedQuvixGroupHooks(QuvixGroupHooks hooks);
    ~ScopedQuvixGroupHooks();
    ScopedQuvixGroupHooks(const ScopedQuvixGroupHooks&) = delete;
    ScopedQuvixGroupHooks& operator=(const ScopedQuvixGroupHooks&) = delete;

  private:
    QuvixGroupHooks m_previous;
};

void forget_quvix_group_sync_results();
void forget_quvix_switch_instant();

} // namespace quvix::services::quvix_groups::testing
