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

// True only when the system says for certain that no live process has this id: it has exited
// (its exit status can be read) or there is no such process at all. A process that cannot be
// looked at (access denied and the like) counts as alive, and so does id 0, so that a lock
// whose owner is merely hidden is never broken on a guess.
bool process_known_gone(std::uint32_t pid);

} // namespace quvix::platform
