#pragma once
// Facts about the running process itself.

#include <cstddef>
#include <cstdint>

namespace quvix::platform {

// The operating system's id of this process.
std::uint32_t current_process_id();

// Gives the heap's free memory back to the system, after a piece of work that held much and
// freed it: the heap keeps it otherwise, and the next piece adds its own on top.
void return_free_memory();

// The cores this process may run on (its affinity mask), not those of the machine: threads
// beyond them only take turns on the same cores. At least 1.
std::size_t usable_cpu_count();

} // namespace quvix::platform
