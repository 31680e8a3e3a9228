#pragma once
// What the process tests look for in /proc: the processes whose arguments hold one exact
// word, and a bounded wait for a condition that another process makes true.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace quvix::test {

// Processes whose arguments include `argument` (one whole argument, compared exactly).
inline int processes_with_argument(const std::string& argument) {
    int found = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        // A process may end between the listing and the read, which then fails with ESRCH.
        // The buffer throws that failure through a stream iterator, so the stream's own read,
        // which turns it into a failed state, is used instead.
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline;
        char chunk[4096];
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
            cmdline.append(chunk, static_cast<std::size_t>(in.gcount()));
        for (std::size_t at = 0; at < cmdline.size();) {
            auto end = cmdline.find('\0', at);
            if (end == std::string::npos) end = cmdline.size();
            if (cmdline.compare(at, end - at, argument) == 0) {
                ++found;
                break;
            }
            at = end + 1;
        }
    }
    return found;
}

// Polls `condition` until it holds or `limit` has passed; false when it never held. The
// condition is the state of other processes, which nothing here can wait on directly.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace quvix::test
