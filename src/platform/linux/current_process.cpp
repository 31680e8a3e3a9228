#include "platform/current_process.h"

#include <pthread.h>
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

void map_large_blocks_alone() {
#if defined(__GLIBC__)
    // 8 MiB: the usage sync's reading buffers and statements stay in the heap (mapping each of
    // them anew costs its page faults every time), while the values that come whole do not.
    (void)mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
#endif
}

std::size_t usable_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    const bool made = ::pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                      ::pthread_create(
                          &thread, &attr,
                          [](void* arg) -> void* {
                              (*static_cast<const std::function<void()>*>(arg))();
                              return nullptr;
                          },
                          const_cast<std::function<void()>*>(&work)) == 0;
    ::pthread_attr_destroy(&attr);
    if (made) ::pthread_join(thread, nullptr);
    return made;
}

} // namespace quvix::platform
