#include "platform/process_listing.h"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/process_query.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint32_t> pid_of(const fs::path& entry) {
    const std::string name = core::text::path_to_utf8(entry.filename());
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid == 0) return std::nullopt;
    return pid;
}

// The file the process runs (a process of another user keeps it private: then the kernel's
// short command name, which is cut to 15 bytes).
std::string image_name(std::uint32_t pid) {
    std::error_code ec;
    auto exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
    if (!ec) {
        std::string name = core::text::path_to_utf8(exe.filename());
        constexpr std::string_view kDeleted = " (deleted)";
        if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
        return name;
    }
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "comm");
    std::string comm;
    std::getline(in, comm);
    return comm;
}

std::optional<std::uint32_t> parent_of(std::uint32_t pid) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    std::uint32_t ppid = 0;
    if (!(rest >> state >> ppid)) return std::nullopt;
    return ppid;
}

} // namespace

Result<std::vector<ListedProcess>> list_processes_by_image(std::string_view stem) {
    std::error_code ec;
    fs::directory_iterator it("/proc", ec);
    if (ec) return AppError::message(fmt::format("读取进程列表失败: {}", ec.message()));
    const std::string wanted = core::text::ascii_lower(stem);
    std::vector<ListedProcess> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return AppError::message(fmt::format("读取进程列表失败: {}", ec.message()));
        auto pid = pid_of(it->path());
        if (!pid) continue;
        std::string name = image_name(*pid);
        std::string reduced = core::text::ascii_lower(name);
        if (reduced.ends_with(".exe")) reduced.resize(reduced.size() - 4);
        // A process that has ended but not been reaped holds nothing any more.
        if (reduced == wanted && query_running_process(*pid)) found.push_back({std::move(name), *pid});
    }
    return found;
}

Result<void> force_kill_process_tree(const ListedProcess& process) {
    // The children first seen under the process, level by level; the walk visits each
    // process once, so a loop in the parent links cannot keep it going.
    std::map<std::uint32_t, std::vector<std::uint32_t>> children;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (auto pid = pid_of(it->path()))
            if (auto parent = parent_of(*pid)) children[*parent].push_back(*pid);
    std::vector<std::uint32_t> tree;
    std::set<std::uint32_t> seen{process.pid};
    std::deque<std::uint32_t> queue{process.pid};
    while (!queue.empty()) {
        auto pid = queue.front();
        queue.pop_front();
        tree.push_back(pid);
        for (auto child : children[pid])
            if (seen.insert(child).second) queue.push_back(child);
    }
    if (::kill(static_cast<pid_t>(process.pid), SIGKILL) != 0 && errno != ESRCH)
        return AppError::message(
            fmt::format("终止 {} (PID {}) 失败: {}", process.name, process.pid, std::strerror(errno)));
    // Children that ended meanwhile, or belong to someone else, are left as they are.
    for (std::size_t i = 1; i < tree.size(); ++i) ::kill(static_cast<pid_t>(tree[i]), SIGKILL);
    return {};
}

} // namespace quvix::platform
