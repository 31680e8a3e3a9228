#include "platform/current_process.h"

// libstdc++ for MinGW already defines NOMINMAX (as 1); a second, different definition warns.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bit>
#include <thread>

namespace quvix::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

// The process heap gives large freed blocks back by itself.
void return_free_memory() {}

// The Windows heap gives large blocks back to the system itself.
void map_large_blocks_alone() {}

std::size_t usable_cpu_count() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<std::size_t>(std::popcount(static_cast<unsigned long long>(process)));
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware;
}

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
    HANDLE thread = ::CreateThread(
        nullptr, stack_bytes,
        [](LPVOID arg) -> DWORD {
            (*static_cast<const std::function<void()>*>(arg))();
            return 0;
        },
        const_cast<std::function<void()>*>(&work), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return false;
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    return true;
}

} // namespace quvix::platform
