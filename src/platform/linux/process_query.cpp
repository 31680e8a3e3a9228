#include "platform/process_query.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <sstream>
#include <string>

namespace quvix::platform {

namespace {

constexpr std::uint64_t kUnixEpochFiletime = 116'444'736'000'000'000ULL;

// Seconds since the Unix epoch at which the system booted (`btime` of /proc/stat).
std::optional<std::uint64_t> boot_time_seconds() {
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("btime ", 0) == 0) {
            try {
                return std::stoull(line.substr(6));
            } catch (...) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<RunningProcess> query_running_process(std::uint32_t pid) {
    if (pid == 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) return std::nullopt;
    // The command name (field 2) is in parentheses and may hold spaces or ')'; the fields
    // after the last ')' are plain numbers, starting with the state (field 3).
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    rest >> state;
    if (state.empty() || state == "Z" || state == "X" || state == "x") return std::nullopt;
    std::string field;
    // Fields 4 to 21, then the start time (field 22) in clock ticks after boot.
    for (int i = 4; i <= 21; ++i)
        if (!(rest >> field)) return std::nullopt;
    unsigned long long start_ticks = 0;
    if (!(rest >> start_ticks)) return std::nullopt;
    auto boot = boot_time_seconds();
    long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticks_per_second <= 0) return std::nullopt;
    const std::uint64_t start_100ns = start_ticks * (10'000'000ULL / static_cast<std::uint64_t>(ticks_per_second));
    RunningProcess out;
    out.creation_filetime = kUnixEpochFiletime + *boot * 10'000'000ULL + start_100ns;
    // The boot time is whole seconds and moves with clock adjustments; two seconds cover it
    // and the tick granularity while a reused pid is still told apart.
    out.creation_tolerance = 20'000'000ULL;
    return out;
}

bool process_known_gone(std::uint32_t pid) {
    if (pid == 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (in && std::getline(in, stat)) {
        // A zombie has exited: its exit status is there to be read.
        auto close = stat.rfind(')');
        if (close == std::string::npos) return false;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        rest >> state;
        return state == "Z" || state == "X" || state == "x";
    }
    // No entry we can read: only "no such process" is certain; a hidden /proc answers EPERM.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace quvix::platform
