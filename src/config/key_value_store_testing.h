#pragma once
// What tests do to the shell's key-value stores between cases.

namespace quvix::config::testing {

// Forgets every opened store, so the next open reads its file again.
void reset_key_value_stores();

} // namespace quvix::config::testing
