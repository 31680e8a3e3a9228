#pragma once
// What tests do to start-up's result slots between cases.

namespace quvix::config {

// Empties every slot.
void reset_init_status_for_tests();

} // namespace quvix::config
