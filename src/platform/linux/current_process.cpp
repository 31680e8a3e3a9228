#include "platform/current_process.h"

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quvix::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

void tune_process_memory() {
#if defined(__GLIBC__)
    // glibc raises its threshold for mapping large blocks each time one is freed, and with it
    // the free space it keeps at the top of each heap (up to 64 MB): the buffers of a first
    // usage sync's reading threads then stay in the process long after they are freed, and
    // add up across the threads. A fixed threshold keeps the default give-back of free space.
    (void)mallopt(M_MMAP_THRESHOLD, 4 << 20);
#endif
}

} // namespace quvix::platform
