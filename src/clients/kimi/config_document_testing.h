#pragma once
// What tests do to Kimi's configuration lock between cases.

namespace quvix::clients::kimi {

// Clears the broken state a failed holder left.
void reset_kimi_config_lock_for_tests();

} // namespace quvix::clients::kimi
