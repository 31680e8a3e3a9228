/*
 * Replaces the process-wide limits one field at a time, so call it while no parse is being
 * admitted.
 */
#include "format/parse_budget_testing.h"

namespace quvix::format {

void set_parse_limits_for_tests(const ParseLimits& limits) {
    detail::parse_limits_store.max_parsed_bytes.store(limits.max_parsed_bytes);
    detail::parse_limits_store.size_multiple.store(limits.size_multiple);
    detail::parse_limits_store.always_allowed_bytes.store(limits.always_allowed_bytes);
}

} // namespace quvix::format
