#pragma once
// Facts about the running process itself.

#include <cstdint>

namespace quvix::platform {

// The operating system's id of this process.
std::uint32_t current_process_id();

} // namespace quvix::platform
