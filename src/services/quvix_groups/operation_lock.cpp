#include "services/quvix_groups/operation_lock.h"

#include <thread>

namespace quvix::services::quvix_groups {

std::mutex& detail::group_hooks_mutex() {
    static std::mutex m;
    return m;
}

QuvixGroupHooks& detail::group_hooks_slot() {
    static QuvixGroupHooks hooks{[] { return std::chrono::steady_clock::now(); },
                                 [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); }};
    return hooks;
}

std::mutex& quvix_group_operation_lock() {
    static std::mutex lock;
    return lock;
}

QuvixGroupHooks quvix_group_hooks() {
    std::lock_guard lock(detail::group_hooks_mutex());
    return detail::group_hooks_slot();
}

} // namespace quvix::services::quvix_groups
