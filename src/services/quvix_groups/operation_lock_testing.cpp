#include "services/quvix_groups/operation_lock_testing.h"

#include <mutex>

#include "services/quvix_groups/group_switch.h"
#include "services/quvix_groups/group_sync.h"

namespace quvix::services::quvix_groups::testing {

ScopedQuvixGroupHooks::ScopedQuvixGroupHooks(QuvixGroupHooks hooks) {
    {
        std::lock_guard lock(detail::group_hooks_mutex());
        m_previous = detail::group_hooks_slot();
        detail::group_hooks_slot() = std::move(hooks);
    }
    forget_quvix_group_sync_results();
    forget_quvix_switch_instant();
}

ScopedQuvixGroupHooks::~ScopedQuvixGroupHooks() {
    {
        std::lock_guard lock(detail::group_hooks_mutex());
        detail::group_hooks_slot() = std::move(m_previous);
    }
    forget_quvix_group_sync_results();
    forget_quvix_switch_instant();
}

void forget_quvix_group_sync_results() {
    std::lock_guard lock(detail::sync_results_mutex());
    detail::sync_results().clear();
}

void forget_quvix_switch_instant() {
    std::lock_guard lock(detail::switch_instant_mutex());
    detail::switch_last_instant().reset();
}

} // namespace quvix::services::quvix_groups::testing
