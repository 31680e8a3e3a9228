/*
 * Empties the notifier slot so that a later init takes effect.
 */
#include "services/usage/session_sync_testing.h"

#include "services/usage/session_sync.h"

namespace quvix::services::usage::usage_events::testing {

// An empty slot yields null, which delete ignores.
void reset_usage_events() { delete detail::notifier_slot().exchange(nullptr); }

} // namespace quvix::services::usage::usage_events::testing
