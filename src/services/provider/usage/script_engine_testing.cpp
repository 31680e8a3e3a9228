#include "services/provider/usage/script_engine_testing.h"

#include "services/provider/usage/script_engine.h"

namespace quvix::services::provider::usage {

std::uint64_t leaked_objects_for_testing() { return detail::usage_script_leaked_objects.load(); }

} // namespace quvix::services::provider::usage
