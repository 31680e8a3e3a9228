#pragma once
// One running QuvixHub per data directory. The first process holds a lock file there and
// listens on a local socket beside it; a later launch finds the lock taken, hands its
// command line and working folder to the running process over that socket and ends. Only
// a process of the same user is listened to.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace quvix::platform {

struct SecondLaunch {
    std::vector<std::string> args; // the program path first, as a process sees its own
    std::string cwd;
};

// Held by the running process; releasing it stops listening and frees the lock.
class SingleInstanceGuard {
  public:
    virtual ~SingleInstanceGuard() = default;
    // Gives the claim up while the process goes on: a process started from here on (the
    // installer's relaunch, a restart) claims the directory as the first. Later calls, and
    // the destructor after one, do nothing more. Safe from any thread but the guard's own
    // listener (the second-launch callback).
    virtual void release() = 0;
};

struct InstanceClaim {
    std::unique_ptr<SingleInstanceGuard> guard; // set in the first process
    bool handed_over = false;                   // true in a later launch, after handing over
};

// Claims `dir` for this process. In the first process, `on_second_launch` runs on a
// listener thread of the guard for every later launch. A later launch that cannot reach the
// running process (it is still starting, or hangs) is an error after a short wait.
// not_supported where the OS has no implementation yet.
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& dir, const SecondLaunch& self,
                                            std::function<void(SecondLaunch)> on_second_launch);

} // namespace quvix::platform
