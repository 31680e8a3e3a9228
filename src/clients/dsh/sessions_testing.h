#pragma once
// For tests: how many entries of the sessions root and of each folder below it a scan looks at.

#include <cstddef>

namespace quvix::clients::dsh {

void set_dsh_scan_max_entries_for_tests(std::size_t limit);

} // namespace quvix::clients::dsh
