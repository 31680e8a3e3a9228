#pragma once
// Looking at a process that this program did not start: is it still running, and when was
// it created. A process id alone may have been reused; its creation time tells the process
// a pid file meant from a later one with the same id.

#include <cstdint>
#include <optional>

namespace quvix::platform {

struct RunningProcess {
    // Creation time in Windows FILETIME units: 100 ns intervals since 1601-01-01 UTC.
    std::uint64_t creation_filetime = 0;
    // How far a recorded creation time may lie from `creation_filetime` and still name this
    // process: 0 where the system reports the exact time, more where it reports it coarsely.
    std::uint64_t creation_tolerance = 0;
};

// The process with this id when it exists and has not ended (a zombie has ended); none when
// there is no such process or it cannot be queried.
std::optional<RunningProcess> query_running_process(std::uint32_t pid);

} // namespace quvix::platform
