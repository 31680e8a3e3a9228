#pragma once
// What tests put in place of the application's restart.

#include <functional>

namespace quvix::services::testing {

// Replaces what request_restart does (tests must not stop their own process); empty
// restores the real behaviour.
void set_restart_request_hook(std::function<void()> hook);

} // namespace quvix::services::testing
