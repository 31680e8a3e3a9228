#include "clients/claude/usage_probe_testing.h"

#include "clients/claude/usage_probe.h"

namespace quvix::clients::claude {

void reset_claude_usage_probe_throttle_for_testing() {
    auto& throttle = detail::claude_probe_throttle();
    std::lock_guard lock(throttle.mutex);
    throttle.started.clear();
}

} // namespace quvix::clients::claude
