#pragma once
// What the process tests look for in /proc: the processes whose arguments hold one exact
// word, and a bounded wait for a condition that another process makes true.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace quvix::test {

// Processes whose arguments include `argument` (one whole argument, compared exactly).
inline int processes_with_argument(const std::string& argument) {
    int found = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
