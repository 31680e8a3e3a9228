#include "platform/process_query.h"

// libstdc++ for MinGW already defines NOMINMAX (as 1); a second, different definition warns.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace quvix::platform {

std::optional<RunningProcess> query_running_process(std::uint32_t pid) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    DWORD exit_code = 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool ok = ::GetExitCodeProcess(process, &exit_code) && exit_code == STILL_ACTIVE &&
                    ::GetProcessTimes(process, &created, &exited, &kernel, &user);
    ::CloseHandle(process);
    if (!ok) return std::nullopt;
    RunningProcess out;
    out.creation_filetime =
        (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | static_cast<std::uint64_t>(created.dwLowDateTime);
    out.creation_tolerance = 0;
    return out;
}

bool process_known_gone(std::uint32_t pid) {
    if (pid == 0) return false;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    // ERROR_INVALID_PARAMETER is the system's answer for an id no process has.
    if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD exit_code = 0;
    const bool read = ::GetExitCodeProcess(process, &exit_code) != 0;
    ::CloseHandle(process);
    return read && exit_code != STILL_ACTIVE;
}

} // namespace quvix::platform
