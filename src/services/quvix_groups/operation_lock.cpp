#include "services/quvix_groups/operation_lock.h"

#include <thread>

namespace quvix::services::quvix_groups {

namespace {

std::mutex& group_hooks_mutex() {
    static std::mutex m;
    return m;
}

QuvixGroupHooks& group_hooks_slot() {
    static QuvixGroupHooks hooks{[] { return std::chrono::steady_clock::now(); },
                                 [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); }};
    return hooks;
}

} // namespace

std::mutex& quvix_group_operation_lock() {
    static std::mutex lock;
    return lock;
}

QuvixGroupHooks quvix_group_hooks() {
    std::lock_guard lock(group_hooks_mutex());
    return group_hooks_slot();
}

} // namespace quvix::services::quvix_groups

namespace quvix::services::quvix_groups::testing {

ScopedQuvixGroupHooks::ScopedQuvixGroupHooks(QuvixGroupHooks hooks) {
    {
        std::lock_guard lock(group_hooks_mutex());
        m_previous = group_hooks_slot();
        group_hooks_slot() = std::move(hooks);
    }
    forget_quvix_group_sync_results();
    forget_quvix_switch_instant();
}

ScopedQuvixGroupHooks::~ScopedQuvixGroupHooks() {
    {
        std::lock_guard lock(group_hooks_mutex());
        group_hooks_slot() = std::move(m_previous);
    }
    forget_quvix_group_sync_results();
    forget_quvix_switch_instant();
}

} // namespace quvix::services::quvix_groups::testing
