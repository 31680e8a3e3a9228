/*
 * Overwrites the process-wide session limits field by field rather than in one step, so readers
 * should be idle meanwhile; the old values are not kept.
 */
#include "clients/shared/session_budget_testing.h"

namespace quvix::clients::shared {

void set_session_value_limits_for_tests(const SessionValueLimits& limits) {
    auto& store = detail::session_limits_store;
    store.max_nodes.store(limits.max_nodes);
    store.max_depth.store(limits.max_depth);
    store.max_parsed_bytes.store(limits.max_parsed_bytes);
    store.shared_bytes.store(limits.shared_bytes);
    store.reserve_from_bytes.store(limits.reserve_from_bytes);
}

} // namespace quvix::clients::shared
