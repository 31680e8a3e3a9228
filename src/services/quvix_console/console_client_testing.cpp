#include "services/quvix_console/console_client_testing.h"

#include <mutex>
#include <utility>

namespace quvix::services::quvix_console::testing {

namespace {
void forget_cooldowns() {
    auto& map = detail::console_cooldowns();
    std::lock_guard lock(map.mutex);
    map.deadlines.clear();
}
} // namespace

ScopedQuvixConsoleHooks::ScopedQuvixConsoleHooks(QuvixConsoleHooks hooks) {
    auto defaults = detail::default_console_hooks();
    if (!hooks.http) hooks.http = defaults.http;
    if (!hooks.now) hooks.now = defaults.now;
    if (!hooks.wall_now) hooks.wall_now = defaults.wall_now;
    if (!hooks.sleep) hooks.sleep = defaults.sleep;
    auto& cell = detail::console_hook_cell();
    std::lock_guard lock(cell.mutex);
    m_previous = std::exchange(cell.hooks, std::move(hooks));
    forget_cooldowns();
}

ScopedQuvixConsoleHooks::~ScopedQuvixConsoleHooks() {
    {
        auto& cell = detail::console_hook_cell();
        std::lock_guard lock(cell.mutex);
        cell.hooks = std::move(m_previous);
    }
    forget_cooldowns();
}

} // namespace quvix::services::quvix_console::testing
