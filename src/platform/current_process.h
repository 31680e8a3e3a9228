#pragma once
// Facts about the running process itself.

#include <cstdint>

namespace quvix::platform {

// The operating system's id of this process.
std::uint32_t current_process_id();

// Called once at start: how the process's heap gives freed memory back to the system.
void tune_process_memory();

} // namespace quvix::platform
