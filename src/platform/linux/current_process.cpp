#include "platform/current_process.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quvix::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

void return_free_memory() {
#if defined(__GLIBC__)
    // glibc keeps freed blocks (and raises the threshold for keeping them with every large one
    // freed): the buffers a first usage sync's reading threads freed would stay resident.
    (void)malloc_trim(0);
#endif
}

std::size_t usable_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace quvix::platform
