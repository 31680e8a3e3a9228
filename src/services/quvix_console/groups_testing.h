#pragma once
// What tests do to the cached group list between cases.

namespace quvix::services::quvix_console::testing {

// Forgets the cached group list.
void forget_quvix_groups_cache();

} // namespace quvix::services::quvix_console::testing
