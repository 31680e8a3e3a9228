#include "platform/restart.h"

#include "core/text/unicode.h"
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace quvix::platform {

Result<void> restart_current_process(const std::vector<std::string>& args) {
    // The executable's path. When an update replaced the file since the start, the kernel
    // shows the old one as "<path> (deleted)": the new image runs the file now at that path.
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return app_error_io("/proc/self/exe", IoError::from_error_code(ec));
    std::string program = core::text::path_to_utf8(exe);
    constexpr std::string_view deleted = " (deleted)";
    if (program.size() > deleted.size() && program.ends_with(deleted)) program.resize(program.size() - deleted.size());

    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Nothing but the standard streams may reach the new image: a leaked listening socket
    // would keep the old port busy, a leaked database handle would hold locks.
    std::vector<int> open_fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string name = core::text::path_to_utf8(entry.path().filename());
        char* end = nullptr;
        long fd = std::strtol(name.c_str(), &end, 10);
        if (end && *end == '\0' && fd > 2) open_fds.push_back(static_cast<int>(fd));
    }
    for (int fd : open_fds) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }

    ::execv(program.c_str(), argv.data());
    return app_error_io(program, IoError::from_errno(errno));
}

} // namespace quvix::platform
