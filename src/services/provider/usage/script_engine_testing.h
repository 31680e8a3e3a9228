#pragma once
// What tests read of the usage-script engine.

#include <cstdint>

namespace quvix::services::provider::usage {

// Engine objects found still alive when a runtime was freed, summed over the process.
std::uint64_t leaked_objects_for_testing();

} // namespace quvix::services::provider::usage
