/*
 * Stores a test's scan limit in the shared atomic, which keeps it until the next store.
 */
#include "clients/dsh/sessions_testing.h"

#include "clients/dsh/sessions.h"

namespace quvix::clients::dsh {

void set_dsh_scan_max_entries_for_tests(std::size_t limit) { detail::dsh_scan_max_entries().store(limit); }

} // namespace quvix::clients::dsh
