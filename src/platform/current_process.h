#pragma once
// Facts about the running process itself.

#include <cstdint>

namespace quvix::platform {

// The operating system's id of this process.
std::uint32_t current_process_id();

// Gives the heap's free memory back to the system, after a piece of work that held much and
// freed it: the heap keeps it otherwise, and the next piece adds its own on top.
void return_free_memory();

} // namespace quvix::platform
