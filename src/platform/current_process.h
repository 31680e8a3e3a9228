#pragma once
// Facts about the running process itself.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quvix::platform {

// The operating system's id of this process.
std::uint32_t current_process_id();

// Gives the heap's free memory back to the system, after a piece of work that held much and
// freed it: the heap keeps it otherwise, and the next piece adds its own on top.
void return_free_memory();

// Called once at start: a block of several megabytes (a client's file or a value read whole,
// an answer's text) is mapped for itself and unmapped when freed. glibc otherwise raises its
// mapping threshold with every large block freed, up to 32 MiB, and keeps the blocks below it
// in the heap of the thread that freed them: four calls at once that each read a 30 MiB value
// would leave gigabytes resident.
void map_large_blocks_alone();

// The cores this process may run on (its affinity mask), not those of the machine: threads
// beyond them only take turns on the same cores. At least 1.
std::size_t usable_cpu_count();

// Runs `work` on a new thread whose stack holds `stack_bytes`, and waits for it to end. False
// when the system would not create such a thread (`work` has not run then).
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

} // namespace quvix::platform
