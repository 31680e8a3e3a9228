#pragma once
// What tests do to the Claude usage probe between cases.

namespace quvix::clients::claude {

// Forgets every account's last probe time, so the next probe runs at once.
void reset_claude_usage_probe_throttle_for_testing();

} // namespace quvix::clients::claude
