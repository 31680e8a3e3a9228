#include "platform/install_processes.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "platform/install_processes_detail.h"

namespace quvix::platform {
namespace {

auto install_process_log() { return core::log::log_target("codex_win_engine::windows_process::imp"); }

// A pidfd refers to the one process it was opened for, also after its id is handed out again.
int open_install_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

class LinuxInstallProcess final : public detail::HeldInstallProcess {
  public:
    LinuxInstallProcess(int pidfd, std::uint32_t pid) : m_pidfd(pidfd), m_pid(pid) {}
    ~LinuxInstallProcess() override { ::close(m_pidfd); }
    LinuxInstallProcess(const LinuxInstallProcess&) = delete;
    LinuxInstallProcess& operator=(const LinuxInstallProcess&) = delete;
    std::uint32_t pid() const override { return m_pid; }
    bool running() const override {
        // The pidfd turns readable once the process has exited (a zombie has). Anything but a
        // clear answer counts as running, so nothing is touched on a guess.
        pollfd p{m_pidfd, POLLIN, 0};
        const int n = ::poll(&p, 1, 0);
        if (n < 0) {
            install_process_log()->warn("wait for managed install process failed pid={}", m_pid);
            return true;
        }
        if (n == 0) return true;
        if (p.revents & (POLLIN | POLLHUP)) return false;
        install_process_log()->warn("wait for managed install process returned unexpected status pid={} status={}",
                                    m_pid, p.revents);
        return true;
    }
    void signal(int sig) const { ::syscall(SYS_pidfd_send_signal, m_pidfd, sig, nullptr, 0); }
    std::optional<std::string> force_close() override {
        if (::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0) == 0 || errno == ESRCH) return std::nullopt;
        return fmt::format("force-close managed install process failed pid={} error={}", m_pid, std::strerror(errno));
    }

  private:
    int m_pidfd;
    std::uint32_t m_pid;
};

std::optional<std::uint32_t> proc_entry_pid(const char* name) {
    std::uint32_t pid = 0;
    const char* end = name + std::strlen(name);
    auto [ptr, ec] = std::from_chars(name, end, pid);
    if (ec != std::errc() || ptr != end || pid == 0) return std::nullopt;
    return pid;
}

} // namespace

std::string normalize_process_path(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    std::string text = ec ? core::text::path_to_utf8(path) : core::text::path_to_utf8(resolved);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool is_path_under_directory(const std::filesystem::path& image, const std::filesystem::path& dir) {
    const std::string a = normalize_process_path(image);
    const std::string b = normalize_process_path(dir);
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    if (b == "/") return a.front() == '/';
    return a.size() > b.size() && a.starts_with(b) && a[b.size()] == '/';
}

namespace detail {

Result<HeldInstallProcesses> hold_install_processes(const std::filesystem::path& dir) {
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) return AppError::message(fmt::format("read process list: {}", std::strerror(errno)));
    const auto self = static_cast<std::uint32_t>(::getpid());
    HeldInstallProcesses held;
    while (const dirent* entry = ::readdir(proc.get())) {
        const auto pid = proc_entry_pid(entry->d_name);
        if (!pid || *pid == self) continue;
        // Held first, then its image read: the image seen is the held process's own.
        const int pidfd = open_install_pidfd(static_cast<pid_t>(*pid));
        if (pidfd < 0) {
            // A kernel without pidfds (before 5.3) could not tell these processes from later
            // ones with the same id: better to stop than to replace files beside them.
            if (errno == ENOSYS) return AppError::message("read process list: pidfd_open is not supported");
            continue;
        }
        std::error_code ec;
        const auto image = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", *pid), ec);
        if (ec || !is_path_under_directory(image, dir)) {
            ::close(pidfd);
            continue;
        }
        install_process_log()->info("managed install process discovered pid={} image={}", *pid,
                                    core::text::path_to_utf8(image));
        held.push_back(std::make_unique<LinuxInstallProcess>(pidfd, *pid));
    }
    return held;
}

void request_close(const HeldInstallProcesses& processes) {
    for (const auto& p : processes)
        if (p->running()) static_cast<const LinuxInstallProcess&>(*p).signal(SIGTERM);
}

} // namespace detail
} // namespace quvix::platform
