#pragma once
// What tests put in place of the group operations' surroundings, and the state they forget.

#include "services/quvix_groups/operation_lock.h"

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
