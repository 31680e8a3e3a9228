#include "platform/current_process.h"

#include <unistd.h>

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

} // namespace quvix::platform
