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

// The cores this process may run on (its affinity mask), not those of the machine: threads
// beyond them only take turns on the same cores. At least 1.
std::size_t usable_cpu_count();

// Runs `work` on a new thread whose stack holds `stack_bytes`, and waits for it to end. False
// when the system would not create such a thread (`work` has not run then).
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

} // namespace quvix::platform
