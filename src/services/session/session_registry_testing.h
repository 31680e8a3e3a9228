#pragma once
// What tests do while the session list is scanned.

#include <functional>

namespace quvix::services::session::testing {

// Runs, under the flight's lock, whenever a list call starts waiting for the scan under way
// (of the shared list or of the answer).
void set_list_flight_wait_hook(std::function<void()> hook);

} // namespace quvix::services::session::testing
